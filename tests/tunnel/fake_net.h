// A small model of the machine's IP configuration for the tunnel's tests:
// interfaces with their rows, routes, addresses and DNS servers, and change
// notifications that the test delivers by hand on its own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "awg/bind.h"
#include "tunnel/net.h"
#include "tunnel/timer.h"

namespace tv::tunnel::testing {

struct FakeInterface {
  LUID luid = 0;
  uint32_t index = 0;
  uint32_t operStatus = winipcfg::IfOperStatusUp;
  std::set<AddressFamily> families{winipcfg::AF_INET_, winipcfg::AF_INET6_};
  uint32_t metric = 25;
};

class FakeNet final : public Net {
 public:
  // ---- the test's side -------------------------------------------------------
  void addInterface(const FakeInterface& i);
  void setOperStatus(LUID luid, uint32_t status);
  void addDefaultRoute(LUID luid, uint32_t metric, AddressFamily family = winipcfg::AF_INET_);
  void addAddress(LUID luid, IPNet a);
  // Delivered to every live registration on this thread.
  void notifyRoute(MibNotificationType type, const MibIPforwardRow2& row);
  void notifyInterface(MibNotificationType type, LUID luid, AddressFamily family);
  // The next call of `op` fails with the Windows code (once per entry).
  void failNext(const std::string& op, uint32_t code);
  // The next call of `op` runs `fn` first, on the caller's thread.
  void beforeNext(const std::string& op, std::function<void()> fn);
  // The handlers of the live interface registrations, in the order made.
  // A copy outlives its registration: calling it later plays a notification
  // that was already under way when the registration ended.
  std::vector<InterfaceChangeFn> interfaceHandlers() const;
  static void deliver(const InterfaceChangeFn& fn, MibNotificationType type, LUID luid, AddressFamily family);

  size_t calls(const std::string& op) const;
  size_t liveRegistrations() const;
  std::vector<IPNet> addresses(LUID luid, AddressFamily family) const;
  std::vector<RouteSpec> routes(LUID luid, AddressFamily family) const;
  std::vector<std::vector<uint8_t>> dns(LUID luid, AddressFamily family) const;
  MibIPInterfaceRow ipRow(LUID luid, AddressFamily family) const;

  // ---- Net ---------------------------------------------------------------------
  Result<std::vector<MibIPforwardRow2>> GetIPForwardTable2(AddressFamily family) override;
  Result<MibIfRow2> Interface(LUID luid) override;
  Result<MibIPInterfaceRow> IPInterface(LUID luid, AddressFamily family) override;
  Status SetIPInterface(const MibIPInterfaceRow& row) override;
  Status SetIPAddressesForFamily(LUID luid, AddressFamily family, std::span<const IPNet> addresses) override;
  Status SetRoutesForFamily(LUID luid, AddressFamily family, std::span<const RouteSpec* const> routes) override;
  Status SetDNS(LUID luid, AddressFamily family, const std::vector<std::vector<uint8_t>>& servers,
                const std::vector<std::string>& domains) override;
  Status FlushRoutes(LUID luid, AddressFamily family) override;
  Status FlushIPAddresses(LUID luid, AddressFamily family) override;
  Status DeleteIPAddress(LUID luid, const IPNet& address) override;
  Result<std::vector<AdapterAddresses>> GetAdaptersAddresses(AddressFamily family) override;
  Result<RegistrationPtr> RegisterRouteChangeCallback(RouteChangeFn fn) override;
  Result<RegistrationPtr> RegisterInterfaceChangeCallback(InterfaceChangeFn fn) override;

  struct Reg;

 private:
  Status enter(const std::string& op);  // counts the call, applies a planned failure
  std::vector<std::shared_ptr<Reg>> live() const;

  mutable std::mutex mu_;
  std::map<LUID, FakeInterface> ifaces_;
  std::map<std::pair<LUID, AddressFamily>, MibIPInterfaceRow> rows_;
  std::vector<MibIPforwardRow2> routeTable_;  // other interfaces' default routes
  std::map<std::pair<LUID, AddressFamily>, std::vector<IPNet>> addrs_;
  std::map<std::pair<LUID, AddressFamily>, std::vector<RouteSpec>> routes_;
  std::map<std::pair<LUID, AddressFamily>, std::vector<std::vector<uint8_t>>> dns_;
  std::multimap<std::string, uint32_t> failures_;
  std::multimap<std::string, std::function<void()>> before_;
  std::map<std::string, size_t> calls_;
  std::vector<std::weak_ptr<Reg>> regs_;
};

// Records every pin that took; the next ones can be made to fail.
class FakeBinding final : public awg::InterfaceBinding {
 public:
  struct Pin {
    AddressFamily family;
    uint32_t index;
    bool blackhole;
    friend bool operator==(const Pin&, const Pin&) = default;
  };
  Status bindSocketToInterface4(uint32_t index, bool blackhole) override;
  Status bindSocketToInterface6(uint32_t index, bool blackhole) override;
  // The next pin fails with the Windows code and takes no effect (once per call).
  void failNext(uint32_t code);
  std::vector<Pin> pins() const;
  // Pins asked for, refused ones included.
  size_t attempts() const;
  // Waits until `n` pins were asked for, or `within` passed; false then.
  bool waitForAttempts(size_t n, std::chrono::seconds within = std::chrono::seconds(20));

 private:
  Status pin(AddressFamily family, uint32_t index, bool blackhole);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Pin> pins_;
  std::deque<uint32_t> failures_;
  size_t attempts_ = 0;
};

// Timers that fire only when the test moves the clock, on the test's thread.
class ManualTimers final : public TimerClock {
 public:
  TimePoint now() const override;
  std::unique_ptr<Timer> newTimer(std::function<void()> action) override;
  // Moves time forward, firing due timers in order at their due times.
  void advance(std::chrono::nanoseconds d);

  struct Entry;

 private:
  mutable std::mutex mu_;
  TimePoint now_ = TimePoint(std::chrono::hours(1));
  std::set<std::shared_ptr<Entry>> timers_;
  friend class ManualTimer;
};

class FakeFirewall final : public Firewall {
 public:
  // What EnableFirewall was given.
  struct Enabled {
    LUID luid = 0;
    bool unrestricted = false;
    std::vector<std::vector<uint8_t>> dns;
    friend bool operator==(const Enabled&, const Enabled&) = default;
  };

  Status EnableFirewall(LUID luid, bool unrestricted, const std::vector<std::vector<uint8_t>>& dns) override;
  void DisableFirewall() override;
  bool open() const;
  void failNext(uint32_t code);
  // Every EnableFirewall call, in order, failed ones included.
  std::vector<Enabled> enables() const;

 private:
  mutable std::mutex mu_;
  bool open_ = false;
  uint32_t failNext_ = 0;
  std::vector<Enabled> enables_;
};

}  // namespace tv::tunnel::testing
