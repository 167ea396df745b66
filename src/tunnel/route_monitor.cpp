/*
 * Chooses, for one address family, the interface that the tunnel's UDP socket is bound to, and
 * repeats the choice when the system reports changes. monitorDefaultRoutes pins once on the
 * caller's thread, then registers a route and an interface handler that both feed one shared
 * Monitor. The handlers only call bump(), which merges a burst of changes into one evaluation, run
 * by the timer or, in a long burst, by the notifying thread itself. The pin and burst state sit
 * behind the Monitor's mutex, and the two returned registrations own the Monitor, so unregistering
 * either one ends evaluation for both.
 */
#include "tunnel/route_monitor.h"

#include <mutex>

#include "sys/log.h"

namespace tv::tunnel {

Status bindSocketRoute(Net& net, AddressFamily family, awg::InterfaceBinding& binding, LUID ownLuid,
                       SocketPin& last, bool blackholeWhenNone) {
  auto table = net.GetIPForwardTable2(family);
  if (!table) return fail(table.error());
  uint32_t lowest = UINT32_MAX, index = 0;
  LUID luid = 0;
  for (const auto& row : *table) {
    // The tunnel's own default route must not win: the encrypted packets would then be sent back
    // into the tunnel.
    if (row.DestinationPrefix.PrefixLength != 0 || row.InterfaceLUID == ownLuid) continue;
    auto iface = net.Interface(row.InterfaceLUID);
    if (!iface || iface->OperStatus != winipcfg::IfOperStatusUp) continue;
    auto ip = net.IPInterface(row.InterfaceLUID, family);
    if (!ip) continue;
    uint32_t sum = row.Metric + ip->Metric;  // wraps as the system's own sum does
    // Strict comparison, so the earlier row wins a tie. Route metric 0 on an interface of metric
    // 25 gives 25 and beats 10 + 20 = 30.
    if (sum < lowest) {
      lowest = sum;
      index = row.InterfaceIndex;
      luid = row.InterfaceLUID;
    }
  }
  // With no usable route, luid and index are both 0, which still differs from a fresh SocketPin's
  // UINT32_MAX, so even that result is passed to the bind once and then remembered.
  const bool retry = luid == last.luid && index == last.index;
  if (retry && !last.failed) return {};
  const bool blackhole = blackholeWhenNone && index == 0;
  const char* name = family == winipcfg::AF_INET_ ? "v4" : "v6";
  if (!retry) log::printf("%s socket -> interface %d (blackhole=%v)", name, index, blackhole);
  auto st = family == winipcfg::AF_INET_ ? binding.bindSocketToInterface4(index, blackhole)
                                         : binding.bindSocketToInterface6(index, blackhole);
  // Only a pin the bind took is remembered as made: a refused one stays due.
  last = {luid, index, !st};
  if (!st && !retry) log::printf("%s socket pin failed, tried again at the next change: %w", name, st.error());
  if (st && retry) log::printf("%s socket -> interface %d holds now", name, index);
  return st;
}

namespace {

// One family's monitor: its pin and its burst, behind one mutex that also
// serialises every evaluation after the first.
class Monitor : public std::enable_shared_from_this<Monitor> {
 public:
  Monitor(std::shared_ptr<Net> net, std::shared_ptr<TimerClock> clock, AddressFamily family,
          awg::InterfaceBinding& binding, LUID own)
      : net_(std::move(net)), clock_(std::move(clock)), family_(family), binding_(&binding), own_(own) {}

  // Takes no lock because neither the timer nor a handler exists yet.
  Status first() { return bindSocketRoute(*net_, family_, *binding_, own_, pin_, true); }

  // Separate from the constructor because weak_from_this() works only once a shared_ptr owns the
  // object. It must run before the handlers are registered, as bump() uses timer_ unchecked. A
  // strong pointer in the action would form a cycle, since the Monitor owns the timer.
  void startTimer() {
    timer_ = clock_->newTimer([weak = weak_from_this()] {
      if (auto self = weak.lock()) {
        std::lock_guard lock(self->mu_);
        self->burstStart_ = {};
        self->evaluateLocked();
      }
    });
  }

  void bump() {
    std::lock_guard lock(mu_);
    if (closed_) return;
    timer_->reset(kRouteQuietDelay);
    auto now = clock_->now();
    if (burstStart_ == TimerClock::TimePoint{}) {
      burstStart_ = now;
    } else if (now - burstStart_ > kRouteLongestBurst) {
      // With changes every 100 ms from t = 0 the 150 ms timer never fires; the one at 2.1 s is the
      // first past the limit and evaluates here. The timer was re-armed just above, so it is
      // stopped to avoid a second, needless run.
      burstStart_ = {};
      timer_->stop();
      evaluateLocked();
    }
  }

  // After this no evaluation runs, so the binding may go.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    if (timer_) timer_->stop();
  }

 private:
  // An error changes nothing and is not acted upon; one that is not the
  // pin's (logged already) is logged, so that a socket left where it was
  // can be told from one that had no reason to move.
  void evaluateLocked() {
    if (closed_) return;
    auto st = bindSocketRoute(*net_, family_, *binding_, own_, pin_, true);
    if (!st && !pin_.failed)
      log::printf("%s default route not read, looked at again at the next change: %v",
                  family_ == winipcfg::AF_INET_ ? "v4" : "v6", st.error());
  }

  const std::shared_ptr<Net> net_;
  const std::shared_ptr<TimerClock> clock_;
  const AddressFamily family_;
  awg::InterfaceBinding* const binding_;
  const LUID own_;
  std::mutex mu_;
  SocketPin pin_;
  TimerClock::TimePoint burstStart_{};
  std::unique_ptr<Timer> timer_;
  bool closed_ = false;
};

class MonitorRegistration final : public Registration {
 public:
  MonitorRegistration(RegistrationPtr inner, std::shared_ptr<Monitor> monitor)
      : inner_(std::move(inner)), monitor_(std::move(monitor)) {}
  ~MonitorRegistration() override { Unregister(); }
  void Unregister() override {
    // Done without holding the Monitor's mutex: this waits for running handlers, and they may be
    // waiting for that mutex in bump().
    if (inner_) inner_->Unregister();
    if (monitor_) monitor_->close();
    monitor_.reset();
  }

 private:
  RegistrationPtr inner_;
  std::shared_ptr<Monitor> monitor_;
};

}  // namespace

Result<std::vector<RegistrationPtr>> monitorDefaultRoutes(const std::shared_ptr<Net>& net,
                                                          const std::shared_ptr<TimerClock>& clock,
                                                          AddressFamily family, awg::InterfaceBinding& binding,
                                                          const awg::Adapter& adapter) {
  auto monitor = std::make_shared<Monitor>(net, clock, family, binding, adapter.luid());
  if (auto st = monitor->first(); !st) return fail(st.error());
  monitor->startTimer();

  std::weak_ptr<Monitor> weak = monitor;
  auto routes = net->RegisterRouteChangeCallback([weak](MibNotificationType, const MibIPforwardRow2* row) {
    if (!row || row->DestinationPrefix.PrefixLength != 0) return;
    if (auto m = weak.lock()) m->bump();
  });
  if (!routes) return fail(routes.error());
  auto interfaces = net->RegisterInterfaceChangeCallback([weak](MibNotificationType type, const MibIPInterfaceRow*) {
    if (type != kParameterNotification) return;
    if (auto m = weak.lock()) m->bump();
  });
  if (!interfaces) {
    (*routes)->Unregister();
    return fail(interfaces.error());
  }
  std::vector<RegistrationPtr> regs;
  regs.push_back(std::make_unique<MonitorRegistration>(std::move(*routes), monitor));
  regs.push_back(std::make_unique<MonitorRegistration>(std::move(*interfaces), monitor));
  return regs;
}

}  // namespace tv::tunnel
