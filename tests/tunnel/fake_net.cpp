/*
 * Keeps an in-memory model of interfaces, addresses, routes, DNS servers, socket pins, timers and
 * the firewall, so that tunnel code can run without touching the system. Operations on FakeNet
 * pass through enter, which runs a planted hook, counts the call and may return a planted failure
 * before the model is read or changed. Change handlers are called from the test's own thread
 * through the notify methods, with the model unlocked, so they may call back into it. ManualTimers
 * does the same for time: timers fire inside advance and at no other moment. Each fake guards its
 * state with its own mutex, and the getters return copies.
 */
#include "tunnel/fake_net.h"

#include <algorithm>
#include <cstring>

#include "firewall/firewall.h"
#include "sys/addr.h"

namespace tv::tunnel::testing {

using winipcfg::AF_INET6_;
using winipcfg::AF_INET_;

// Shared between the handle given to the caller and a notification under way. A registration fills
// one of the two handlers and leaves the other empty, which is how the notify methods tell them
// apart.
struct FakeNet::Reg final : Registration {
  RouteChangeFn onRoute;
  InterfaceChangeFn onInterface;
  std::mutex running;  // held while a handler runs; Unregister waits on it
  // Guarded by running. A notifier may have picked this entry up before it was unregistered, so it
  // checks the flag again once it holds the lock.
  bool gone = false;

  // Once this returns, no notify call starts the handler any more. A handler must not unregister
  // itself: its thread already holds running, which is not recursive. Calling it twice is
  // harmless, and the handle's destructor relies on that.
  void Unregister() override {
    std::lock_guard lock(running);
    gone = true;
  }
};

namespace {

// The registration handed out; the model keeps only a weak reference.
class Handle final : public Registration {
 public:
  explicit Handle(std::shared_ptr<FakeNet::Reg> r) : r_(std::move(r)) {}
  ~Handle() override { Unregister(); }
  void Unregister() override { r_->Unregister(); }

 private:
  std::shared_ptr<FakeNet::Reg> r_;
};

}  // namespace

// Takes mu_ itself, so callers must lock only after it returns. The call is counted even when it
// is about to fail, and a planted failure is used up by the call that meets it.
Status FakeNet::enter(const std::string& op) {
  std::function<void()> before;
  {
    std::lock_guard lock(mu_);
    if (auto b = before_.find(op); b != before_.end()) {
      // Taken out of the map before it runs, so a hook that calls the same operation does not
      // start itself again.
      before = std::move(b->second);
      before_.erase(b);
    }
  }
  // Runs unlocked, letting a test change the model in the middle of an operation, for example take
  // an address just before it is set.
  if (before) before();
  std::lock_guard lock(mu_);
  ++calls_[op];
  auto it = failures_.find(op);
  if (it == failures_.end()) return {};
  uint32_t code = it->second;
  failures_.erase(it);
  return failSystem(code);
}

// Creates one IP row for each family listed; for a family left out, IPInterface and SetIPInterface
// answer 1168.
void FakeNet::addInterface(const FakeInterface& i) {
  std::lock_guard lock(mu_);
  ifaces_[i.luid] = i;
  for (AddressFamily f : i.families) {
    MibIPInterfaceRow row{};
    row.Family = f;
    row.InterfaceLUID = i.luid;
    row.InterfaceIndex = i.index;
    row.Metric = i.metric;
    row.UseAutomaticMetric = 1;
    row.NLMTU = 1500;
    row.RouterDiscoveryBehavior = 2;
    row.DadTransmits = 1;
    rows_[{i.luid, f}] = row;
  }
}

void FakeNet::setOperStatus(LUID luid, uint32_t status) {
  std::lock_guard lock(mu_);
  ifaces_.at(luid).operStatus = status;
}

// The interface must have been added, as at() throws otherwise. The prefix length stays zero from
// the initialisation, and that is what makes this a default route.
void FakeNet::addDefaultRoute(LUID luid, uint32_t metric, AddressFamily family) {
  std::lock_guard lock(mu_);
  MibIPforwardRow2 row{};
  row.InterfaceLUID = luid;
  row.InterfaceIndex = ifaces_.at(luid).index;
  row.DestinationPrefix.Prefix.Family = family;
  row.Metric = metric;
  routeTable_.push_back(row);
}

// The family follows from the length: 4 bytes is IPv4, anything else counts as IPv6. Nothing is
// checked for conflicts here, so a test can give another interface the address that
// SetIPAddressesForFamily will then refuse.
void FakeNet::addAddress(LUID luid, IPNet a) {
  std::lock_guard lock(mu_);
  addrs_[{luid, a.IP.size() == 4 ? AF_INET_ : AF_INET6_}].push_back(std::move(a));
}

// The strong references keep the entries alive while the caller walks them without mu_, even if a
// handle is destroyed meanwhile.
std::vector<std::shared_ptr<FakeNet::Reg>> FakeNet::live() const {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<Reg>> out;
  for (auto& w : regs_)
    if (auto r = w.lock()) out.push_back(r);
  return out;
}

// Holds the entry's running lock but not mu_ during the handler, so the handler can query the
// model while Unregister on another thread waits for it.
void FakeNet::notifyRoute(MibNotificationType type, const MibIPforwardRow2& row) {
  for (auto& r : live()) {
    std::lock_guard lock(r->running);
    if (!r->gone && r->onRoute) r->onRoute(type, &row);
  }
}

void FakeNet::notifyInterface(MibNotificationType type, LUID luid, AddressFamily family) {
  for (auto& r : live()) {
    std::lock_guard lock(r->running);
    if (!r->gone && r->onInterface) deliver(r->onInterface, type, luid, family);
  }
}

void FakeNet::failNext(const std::string& op, uint32_t code) {
  std::lock_guard lock(mu_);
  failures_.emplace(op, code);
}

void FakeNet::beforeNext(const std::string& op, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  before_.emplace(op, std::move(fn));
}

// Copies of the handlers, which a test can pass to deliver later, even after unregistering, to
// play a notification that arrives late.
std::vector<InterfaceChangeFn> FakeNet::interfaceHandlers() const {
  std::vector<InterfaceChangeFn> out;
  for (auto& r : live()) {
    std::lock_guard lock(r->running);
    if (!r->gone && r->onInterface) out.push_back(r->onInterface);
  }
  return out;
}

// Does not look at gone; notifyInterface does that first. Just family and LUID are filled in, and
// the row lives no longer than the call, so a handler must not keep the pointer.
void FakeNet::deliver(const InterfaceChangeFn& fn, MibNotificationType type, LUID luid, AddressFamily family) {
  MibIPInterfaceRow row{};
  row.Family = family;
  row.InterfaceLUID = luid;
  fn(type, &row);
}

size_t FakeNet::calls(const std::string& op) const {
  std::lock_guard lock(mu_);
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

// A handle that was unregistered but still exists keeps its entry alive, so the flag has to be
// checked as well.
size_t FakeNet::liveRegistrations() const {
  size_t n = 0;
  for (auto& r : live()) {
    std::lock_guard lock(r->running);
    n += !r->gone;
  }
  return n;
}

std::vector<IPNet> FakeNet::addresses(LUID luid, AddressFamily family) const {
  std::lock_guard lock(mu_);
  auto it = addrs_.find({luid, family});
  return it == addrs_.end() ? std::vector<IPNet>{} : it->second;
}

std::vector<RouteSpec> FakeNet::routes(LUID luid, AddressFamily family) const {
  std::lock_guard lock(mu_);
  auto it = routes_.find({luid, family});
  return it == routes_.end() ? std::vector<RouteSpec>{} : it->second;
}

std::vector<std::vector<uint8_t>> FakeNet::dns(LUID luid, AddressFamily family) const {
  std::lock_guard lock(mu_);
  auto it = dns_.find({luid, family});
  return it == dns_.end() ? std::vector<std::vector<uint8_t>>{} : it->second;
}

// Throws for an interface or family that was not added, unlike IPInterface, which returns an error
// and is counted as a call.
MibIPInterfaceRow FakeNet::ipRow(LUID luid, AddressFamily family) const {
  std::lock_guard lock(mu_);
  return rows_.at({luid, family});
}

Result<std::vector<MibIPforwardRow2>> FakeNet::GetIPForwardTable2(AddressFamily family) {
  if (auto st = enter("GetIPForwardTable2"); !st) return fail(st.error());
  std::lock_guard lock(mu_);
  std::vector<MibIPforwardRow2> out;
  for (auto& r : routeTable_)
    if (r.DestinationPrefix.Prefix.Family == family) out.push_back(r);
  // The adapters' own routes, as configured through SetRoutesForFamily.
  for (auto& [key, specs] : routes_) {
    if (key.second != family) continue;
    for (auto& s : specs) {
      MibIPforwardRow2 r{};
      r.InterfaceLUID = key.first;
      // Routes can be set for a LUID the model does not know; they are listed with index 0.
      r.InterfaceIndex = ifaces_.count(key.first) ? ifaces_.at(key.first).index : 0;
      r.DestinationPrefix.Prefix.Family = family;
      r.DestinationPrefix.PrefixLength = static_cast<uint8_t>(addr::prefixLength(s.Destination.Mask));
      r.Metric = s.Metric;
      out.push_back(r);
    }
  }
  return out;
}

Result<MibIfRow2> FakeNet::Interface(LUID luid) {
  if (auto st = enter("Interface"); !st) return fail(st.error());
  std::lock_guard lock(mu_);
  auto it = ifaces_.find(luid);
  if (it == ifaces_.end()) return failSystem(1168);  // ERROR_NOT_FOUND
  MibIfRow2 row{};
  row.InterfaceLUID = luid;
  row.InterfaceIndex = it->second.index;
  row.OperStatus = it->second.operStatus;
  return row;
}

Result<MibIPInterfaceRow> FakeNet::IPInterface(LUID luid, AddressFamily family) {
  if (auto st = enter("IPInterface"); !st) return fail(st.error());
  std::lock_guard lock(mu_);
  auto it = rows_.find({luid, family});
  if (it == rows_.end()) return failSystem(1168);
  return it->second;
}

// Replaces the whole row, so a caller that wants to change one field has to start from the row
// IPInterface returned.
Status FakeNet::SetIPInterface(const MibIPInterfaceRow& row) {
  if (auto st = enter("SetIPInterface"); !st) return st;
  std::lock_guard lock(mu_);
  auto it = rows_.find({row.InterfaceLUID, row.Family});
  if (it == rows_.end()) return failSystem(1168);
  it->second = row;
  return {};
}

// The conflict check ends before anything is written, so a refused call leaves the old list in
// place. Addresses the interface already holds itself are no conflict.
Status FakeNet::SetIPAddressesForFamily(LUID luid, AddressFamily family, std::span<const IPNet> addresses) {
  if (auto st = enter("SetIPAddressesForFamily"); !st) return st;
  std::lock_guard lock(mu_);
  // Windows refuses an address another interface still holds.
  for (auto& [key, list] : addrs_)
    if (key.first != luid && key.second == family)
      for (auto& a : list)
        for (auto& want : addresses)
          if (a.IP == want.IP) return failSystem(5010);
  addrs_[{luid, family}].assign(addresses.begin(), addresses.end());
  return {};
}

// Replaces the list rather than adding to it, and copies the specs, so the caller's pointers need
// not outlive the call.
Status FakeNet::SetRoutesForFamily(LUID luid, AddressFamily family, std::span<const RouteSpec* const> routes) {
  if (auto st = enter("SetRoutesForFamily"); !st) return st;
  std::lock_guard lock(mu_);
  auto& list = routes_[{luid, family}];
  list.clear();
  for (const RouteSpec* r : routes) list.push_back(*r);
  return {};
}

Status FakeNet::SetDNS(LUID luid, AddressFamily family, const std::vector<std::vector<uint8_t>>& servers,
                       const std::vector<std::string>&) {
  if (auto st = enter("SetDNS"); !st) return st;
  std::lock_guard lock(mu_);
  auto& list = dns_[{luid, family}];
  list.clear();
  // Servers of the other family are dropped without an error: given one 4-byte and one 16-byte
  // server, a call for AF_INET6_ stores the second.
  for (auto& s : servers)
    if ((s.size() == 4) == (family == AF_INET_)) list.push_back(s);
  return {};
}

Status FakeNet::FlushRoutes(LUID luid, AddressFamily family) {
  if (auto st = enter("FlushRoutes"); !st) return st;
  std::lock_guard lock(mu_);
  routes_.erase({luid, family});
  return {};
}

Status FakeNet::FlushIPAddresses(LUID luid, AddressFamily family) {
  if (auto st = enter("FlushIPAddresses"); !st) return st;
  std::lock_guard lock(mu_);
  addrs_.erase({luid, family});
  return {};
}

Status FakeNet::DeleteIPAddress(LUID luid, const IPNet& address) {
  if (auto st = enter("DeleteIPAddress"); !st) return st;
  std::lock_guard lock(mu_);
  auto& list = addrs_[{luid, address.IP.size() == 4 ? AF_INET_ : AF_INET6_}];
  // The prefix is compared along with the address if IPNet's equality does so; an address that is
  // not there still counts as success.
  std::erase(list, address);
  return {};
}

Result<std::vector<AdapterAddresses>> FakeNet::GetAdaptersAddresses(AddressFamily family) {
  if (auto st = enter("GetAdaptersAddresses"); !st) return fail(st.error());
  std::lock_guard lock(mu_);
  std::vector<AdapterAddresses> out;
  for (auto& [luid, i] : ifaces_) {
    // Interfaces without addresses in this family are listed too, with an empty unicast list.
    AdapterAddresses a{luid, i.operStatus, {}};
    if (auto it = addrs_.find({luid, family}); it != addrs_.end()) a.unicast = it->second;
    out.push_back(std::move(a));
  }
  return out;
}

// The handle holds the lasting strong reference and regs_ a weak one, so dropping the handle ends
// the registration. A planted failure returns before anything is stored.
Result<RegistrationPtr> FakeNet::RegisterRouteChangeCallback(RouteChangeFn fn) {
  if (auto st = enter("RegisterRouteChangeCallback"); !st) return fail(st.error());
  auto r = std::make_shared<Reg>();
  r->onRoute = std::move(fn);
  std::lock_guard lock(mu_);
  regs_.push_back(r);
  return RegistrationPtr(std::make_unique<Handle>(r));
}

Result<RegistrationPtr> FakeNet::RegisterInterfaceChangeCallback(InterfaceChangeFn fn) {
  if (auto st = enter("RegisterInterfaceChangeCallback"); !st) return fail(st.error());
  auto r = std::make_shared<Reg>();
  r->onInterface = std::move(fn);
  std::lock_guard lock(mu_);
  regs_.push_back(r);
  return RegistrationPtr(std::make_unique<Handle>(r));
}

Status FakeBinding::bindSocketToInterface4(uint32_t index, bool blackhole) {
  return pin(AF_INET_, index, blackhole);
}

Status FakeBinding::bindSocketToInterface6(uint32_t index, bool blackhole) {
  return pin(AF_INET6_, index, blackhole);
}

// Planted failures are used in the order they were queued, one per attempt. A failed attempt is
// counted but leaves no pin.
Status FakeBinding::pin(AddressFamily family, uint32_t index, bool blackhole) {
  Status st;
  {
    std::lock_guard lock(mu_);
    ++attempts_;
    if (!failures_.empty()) {
      st = failSystem(failures_.front());
      failures_.pop_front();
    } else {
      pins_.push_back({family, index, blackhole});
    }
  }
  // Wakes waitForAttempts after failures too, since it counts attempts and not pins.
  cv_.notify_all();
  return st;
}

void FakeBinding::failNext(uint32_t code) {
  std::lock_guard lock(mu_);
  failures_.push_back(code);
}

std::vector<FakeBinding::Pin> FakeBinding::pins() const {
  std::lock_guard lock(mu_);
  return pins_;
}

size_t FakeBinding::attempts() const {
  std::lock_guard lock(mu_);
  return attempts_;
}

// n is the total since the fake was made, not the number still to come. Returns false if the total
// is not reached in time.
bool FakeBinding::waitForAttempts(size_t n, std::chrono::seconds within) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, within, [&] { return attempts_ >= n; });
}

// An empty due means the timer is not armed.
struct ManualTimers::Entry {
  std::function<void()> action;
  std::optional<TimePoint> due;
};

// Refers to the clock and locks its mutex, even in the destructor, so the clock must outlive its
// timers.
class ManualTimer final : public Timer {
 public:
  ManualTimer(ManualTimers& clock, std::shared_ptr<ManualTimers::Entry> e) : clock_(clock), e_(std::move(e)) {}
  ~ManualTimer() override {
    std::lock_guard lock(clock_.mu_);
    clock_.timers_.erase(e_);
  }
  void reset(std::chrono::nanoseconds d) override {
    std::lock_guard lock(clock_.mu_);
    e_->due = clock_.now_ + d;
  }
  // True if the timer was still pending; false if it had fired, was stopped before or was never
  // armed.
  bool stop() override {
    std::lock_guard lock(clock_.mu_);
    return std::exchange(e_->due, std::nullopt).has_value();
  }

 private:
  ManualTimers& clock_;
  std::shared_ptr<ManualTimers::Entry> e_;
};

TimerClock::TimePoint ManualTimers::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

// The new timer is idle until reset gives it a due time.
std::unique_ptr<Timer> ManualTimers::newTimer(std::function<void()> action) {
  auto e = std::make_shared<Entry>(Entry{std::move(action), std::nullopt});
  std::lock_guard lock(mu_);
  timers_.insert(e);
  return std::make_unique<ManualTimer>(*this, e);
}

// Fires due timers in order of time, including those armed along the way. With a timer due in 3 s
// that rearms itself for 3 s, advancing by 10 s runs it at 3, 6 and 9 and leaves the clock at 10.
// An action that keeps rearming itself with zero would never let this return.
void ManualTimers::advance(std::chrono::nanoseconds d) {
  std::unique_lock lock(mu_);
  const TimePoint end = now_ + d;
  for (;;) {
    std::shared_ptr<Entry> next;
    for (auto& e : timers_)
      if (e->due && *e->due <= end && (!next || *e->due < *next->due)) next = e;
    if (!next) break;
    // The clock stands at the due time during the action, so a reset inside it counts from there
    // and not from the end of the step.
    now_ = *next->due;
    // Disarmed before the action runs; otherwise the search would find the same timer again.
    next->due.reset();
    auto action = next->action;
    // Actions call now, reset, stop or newTimer, which take this same mutex.
    lock.unlock();
    action();
    lock.lock();
  }
  now_ = end;
}

Status FakeFirewall::EnableFirewall(LUID luid, bool unrestricted, const std::vector<std::vector<uint8_t>>& dns) {
  std::lock_guard lock(mu_);
  // Recorded before the checks, so refused and failed calls show up in enables too.
  enables_.push_back({luid, unrestricted, dns});
  // As the real one: a second enable is refused, and the rules in place stay.
  if (open_) return fail(firewall::kAlreadyEnabled);
  // A planted failure is used up here and leaves the firewall closed. A call refused because it is
  // already open does not reach this line, so the failure waits for the next one.
  if (uint32_t code = std::exchange(failNext_, 0)) return failSystem(code);
  open_ = true;
  return {};
}

void FakeFirewall::DisableFirewall() {
  std::lock_guard lock(mu_);
  open_ = false;
}

bool FakeFirewall::open() const {
  std::lock_guard lock(mu_);
  return open_;
}

std::vector<FakeFirewall::Enabled> FakeFirewall::enables() const {
  std::lock_guard lock(mu_);
  return enables_;
}

// Holds one code: a second call replaces the first, and 0 cancels it.
void FakeFirewall::failNext(uint32_t code) {
  std::lock_guard lock(mu_);
  failNext_ = code;
}

}  // namespace tv::tunnel::testing
