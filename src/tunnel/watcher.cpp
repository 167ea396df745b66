/*
 * Configures the tunnel adapter's IPv4 and IPv6 interfaces as Windows reports them, which may
 * happen before or after the tunnel hands over its settings. Until Configure, arrivals are only
 * stored; afterwards a matching one goes straight to setupLocked, which starts the default-route
 * monitor and then calls configureInterface. setupMutex_ guards this handover. Set-up failures go
 * to the errors_ queue, since a notification has no caller to return them to.
 */
#include "tunnel/watcher.h"

#include <algorithm>

#include "sys/addr.h"
#include "sys/format.h"
#include "sys/winerror.h"
#include "tunnel/route_monitor.h"

namespace tv::tunnel {
namespace {

using winipcfg::AF_INET6_;
using winipcfg::AF_INET_;


}  // namespace

InterfaceWatcher::InterfaceWatcher(std::shared_ptr<Net> net, std::shared_ptr<TimerClock> clock)
    : net_(std::move(net)), clock_(std::move(clock)), errors_(std::make_shared<FailureQueue>(kErrorRoom)) {}

Result<std::shared_ptr<InterfaceWatcher>> InterfaceWatcher::watchInterface(std::shared_ptr<Net> net,
                                                                           std::shared_ptr<TimerClock> clock) {
  auto w = std::make_shared<InterfaceWatcher>(std::move(net), std::move(clock));
  // The watcher owns the registration, so a shared pointer in the callback would keep the watcher
  // alive through itself. A notification that comes after the last owner is gone does nothing.
  std::weak_ptr<InterfaceWatcher> weak = w;
  auto reg = w->net_->RegisterInterfaceChangeCallback([weak](MibNotificationType type, const MibIPInterfaceRow* row) {
    if (auto self = weak.lock()) self->onInterfaceChange(type, row);
  });
  if (!reg) return fail(reg.error());
  // Notifications may already be running on the new object, so the registration is stored under
  // the lock.
  std::lock_guard lock(w->setupMutex_);
  w->interfaceChangeCallback_ = std::move(*reg);
  return w;
}

void InterfaceWatcher::onInterfaceChange(MibNotificationType type, const MibIPInterfaceRow* row) {
  std::lock_guard lock(setupMutex_);
  if (type != kAddInstance || !row || destroyed_) return;
  // Before Configure the adapter's LUID is unknown, so arrivals of every interface are kept and
  // sorted out there.
  if (!tun_) {
    storedEvents_.push_back({row->InterfaceLUID, row->Family});
    return;
  }
  if (row->InterfaceLUID == tun_->luid()) setupLocked(row->Family);
}

void InterfaceWatcher::Configure(awg::InterfaceBinding& binder, const parsed& conf, awg::Adapter& tun) {
  std::lock_guard lock(setupMutex_);
  binder_ = &binder;
  conf_ = conf;
  conf_.privHex = {};  // the device's alone: not kept here
  tun_ = &tun;
  LUID luid = tun.luid();
  bool done4 = false, done6 = false;
  // Each family is set up once, however often it was reported: stored IPv4, IPv4 and IPv6 arrivals
  // of this adapter lead to two set-ups.
  for (const Event& e : storedEvents_) {
    if (e.luid != luid) continue;
    bool& done = e.family == AF_INET_ ? done4 : done6;
    if (done || (e.family != AF_INET_ && e.family != AF_INET6_)) continue;
    done = true;
    setupLocked(e.family);
  }
  storedEvents_.clear();
  // Looks directly for a family without a stored arrival. If its interface does not exist yet, a
  // later arrival sets it up through onInterfaceChange.
  if (!done4 && net_->IPInterface(luid, AF_INET_)) setupLocked(AF_INET_);
  if (!done6 && net_->IPInterface(luid, AF_INET6_)) setupLocked(AF_INET6_);
}

void InterfaceWatcher::setupLocked(AddressFamily family) {
  if (family != AF_INET_ && family != AF_INET6_) return;
  auto& callbacks = family == AF_INET_ ? changeCallbacks4_ : changeCallbacks6_;
  for (auto& r : callbacks) r->Unregister();
  callbacks.clear();
  auto regs = monitorDefaultRoutes(net_, clock_, family, *binder_, *tun_);
  if (!regs) {
    reportLocked(errorf("marshrut kuzatuvi: %w", regs.error()));
    return;
  }
  callbacks = std::move(*regs);
  if (auto st = configureInterface(*net_, family, conf_, *tun_); !st)
    reportLocked(errorf("tarmoq sozlamasi: %w", st.error()));
}

void InterfaceWatcher::reportLocked(Error err) {
  if (!destroyed_) errors_->offer(std::move(err));
}

void InterfaceWatcher::Destroy() {
  RegistrationPtr own;
  std::vector<RegistrationPtr> v4, v6;
  awg::Adapter* tun;
  {
    std::lock_guard lock(setupMutex_);
    // From here on onInterfaceChange returns early and reportLocked drops its errors. The
    // registrations move to locals so that they can be unregistered after the lock is released.
    destroyed_ = true;
    own = std::move(interfaceChangeCallback_);
    v4 = std::move(changeCallbacks4_);
    v6 = std::move(changeCallbacks6_);
    changeCallbacks4_.clear();
    changeCallbacks6_.clear();
    tun = tun_;
  }
  // Unregistering waits for running handlers, which take setupMutex.
  if (own) own->Unregister();
  for (auto& r : v4) r->Unregister();
  for (auto& r : v6) r->Unregister();
  // No adapter means Configure was never called, so there is nothing to remove.
  if (!tun) return;
  LUID luid = tun->luid();
  for (AddressFamily family : {AF_INET_, AF_INET6_}) {
    (void)net_->FlushRoutes(luid, family);
    (void)net_->FlushIPAddresses(luid, family);
    (void)net_->SetDNS(luid, family, {}, {});
  }
}

Status configureInterface(Net& net, AddressFamily family, const parsed& conf, awg::Adapter& tun) {
  LUID luid = tun.luid();
  if (family == AF_INET_) {
    const std::vector<IPNet> addresses{conf.addr};
    auto st = net.SetIPAddressesForFamily(luid, family, addresses);
    // Another adapter may still hold the address. It is taken from adapters that are not up and
    // the assignment is tried once more; a second failure is returned.
    if (!st && st.error().systemCode() == ERROR_OBJECT_ALREADY_EXISTS) {
      cleanupAddressesOnDisconnectedInterfaces(net, family, addresses);
      st = net.SetIPAddressesForFamily(luid, family, addresses);
    }
    if (!st) return st;
    const RouteSpec route{{{0, 0, 0, 0}, {0, 0, 0, 0}}, {0, 0, 0, 0}, 0};  // 0.0.0.0/0 on-link, metric 0
    const RouteSpec* routes[] = {&route};
    if (auto r = net.SetRoutesForFamily(luid, family, routes); !r) return r;
  }
  // IPv6 starts here, without an address or route of its own. The current row is read first so
  // that the fields not set below keep their values.
  auto row = net.IPInterface(luid, family);
  if (!row) return fail(row.error());
  row->NLMTU = static_cast<uint32_t>(conf.mtu);
  // Windows uses the given metric only with the automatic one switched off.
  row->UseAutomaticMetric = 0;
  row->Metric = 0;
  if (family == AF_INET6_) {
    // Zero turns router discovery off, and zero transmits turn duplicate address detection off.
    row->RouterDiscoveryBehavior = 0;
    row->DadTransmits = 0;
  }
  if (auto st = net.SetIPInterface(*row); !st) return st;
  if (family == AF_INET_) tun.forceMtu(static_cast<size_t>(conf.mtu));
  return net.SetDNS(luid, family, conf.dns, {});
}

void cleanupAddressesOnDisconnectedInterfaces(Net& net, AddressFamily family, std::span<const IPNet> networks) {
  if (networks.empty()) return;
  auto adapters = net.GetAdaptersAddresses(family);
  if (!adapters) return;
  for (const auto& a : *adapters) {
    // An adapter that is up is left alone, even if it holds the same address.
    if (a.operStatus == winipcfg::IfOperStatusUp) continue;
    for (const auto& u : a.unicast) {
      for (const auto& want : networks) {
        std::vector<uint8_t> wanted = want.IP;
        if (auto v4 = addr::ipv4Form(want.IP); v4 && u.IP.size() == 4) wanted.assign(v4->begin(), v4->end());
        if (wanted != u.IP || addr::prefixLength(u.Mask) != addr::prefixLength(want.Mask)) continue;
        (void)net.DeleteIPAddress(a.luid, u);
        break;
      }
    }
  }
}

}  // namespace tv::tunnel
