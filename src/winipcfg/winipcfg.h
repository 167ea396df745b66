// IP configuration of one network interface, named by its LUID: addresses,
// routes, interface rows, DNS, and change notifications, over the system's
// IP Helper (iphlpapi.dll). Stateless apart from the notification
// subscriptions; any thread may call any operation.
//
// Addresses are passed as 4 or 16 bytes; a 16-byte IPv4-mapped address
// counts as IPv4 (see sys/addr.h). A failing system call becomes a system
// error carrying the Windows code it returned.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sys/error.h"
#include "sys/guid.h"
#include "winipcfg/counter.h"
#include "winipcfg/types.h"

namespace tv::winipcfg {

using Bytes = std::span<const uint8_t>;

// ---- operations on an interface ------------------------------------------------
// The interface's IP row of `family`, SitePrefixLength clamped to the family.
Result<MibIPInterfaceRow> IPInterface(LUID luid, AddressFamily family);
// The interface row (GetIfEntry2).
Result<MibIfRow2> Interface(LUID luid);
Result<Guid> GUID(LUID luid);

Status AddIPAddress(LUID luid, const IPNet& address);
// Flushes the family's addresses, then adds those of `addresses` that belong
// to the family, in order; stops at the first failure (not atomic).
Status SetIPAddressesForFamily(LUID luid, AddressFamily family, std::span<const IPNet> addresses);
Status DeleteIPAddress(LUID luid, const IPNet& address);
// Deletes every unicast address of the family on the interface; failures of
// single deletions are ignored.
Status FlushIPAddresses(LUID luid, AddressFamily family);

Status AddRoute(LUID luid, const IPNet& destination, Bytes nextHop, uint32_t metric);
// Flushes the family's routes, then adds those of `routes` whose destination
// belongs to the family, in order; stops at the first failure.
Status SetRoutesForFamily(LUID luid, AddressFamily family, std::span<const RouteSpec* const> routes);
// Deletes every route of the family on the interface; goes on past a failed
// deletion and returns the last failure.
Status FlushRoutes(LUID luid, AddressFamily family);

// Servers of the family (in list order) and search domains, through
// SetInterfaceDnsSettings where the system has it, else netsh.exe and the
// registry. Families other than AF_INET and AF_INET6 fail with
// ERROR_PROTOCOL_UNREACHABLE (1233).
Status SetDNS(LUID luid, AddressFamily family, std::span<const std::vector<uint8_t>> servers,
              std::span<const std::string> domains);
// SetDNS with no servers and no domains.
Status FlushDNS(LUID luid, AddressFamily family);

// ---- system-wide reads ------------------------------------------------------------
// Copies of every route of the family.
Result<std::vector<MibIPforwardRow2>> GetIPForwardTable2(AddressFamily family);

// The adapters in system order. The records point into one buffer that the
// list keeps alive: they stay valid as long as the list (or a copy) exists.
class AdapterAddressesList {
 public:
  AdapterAddressesList() = default;
  AdapterAddressesList(std::shared_ptr<const void> buffer, std::vector<const IPAdapterAddresses*> items)
      : buffer_(std::move(buffer)), items_(std::move(items)) {}
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const IPAdapterAddresses* operator[](size_t i) const { return items_[i]; }

 private:
  std::shared_ptr<const void> buffer_;
  std::vector<const IPAdapterAddresses*> items_;
};
// `flags` go to the system as they are (GAA_FLAG_*).
Result<AdapterAddressesList> GetAdaptersAddresses(AddressFamily family, uint32_t flags);

// ---- change notifications ------------------------------------------------------------
// A registration of either kind.
class ChangeCallback {
 public:
  virtual ~ChangeCallback() = default;
  // Stops deliveries to this registration and returns once every invocation
  // already started has returned. Must not be called from the registration's
  // own callback.
  virtual Status Unregister() = 0;
};

using InterfaceChangeFn = std::function<void(MibNotificationType, const MibIPInterfaceRow&)>;
using RouteChangeFn = std::function<void(MibNotificationType, const MibIPforwardRow2&)>;

class InterfaceChangeCallback final : public ChangeCallback {
 public:
  explicit InterfaceChangeCallback(InterfaceChangeFn f) : cb(std::move(f)) {}
  Status Unregister() override;
  const InterfaceChangeFn cb;
  InvocationCounter wait;
};

class RouteChangeCallback final : public ChangeCallback {
 public:
  explicit RouteChangeCallback(RouteChangeFn f) : cb(std::move(f)) {}
  Status Unregister() override;
  const RouteChangeFn cb;
  InvocationCounter wait;
};

// Each notification reaches every registered function on a fresh background
// task, with one copy of the changed row shared by all of them; functions may
// run concurrently and in any order.
Result<std::shared_ptr<InterfaceChangeCallback>> RegisterInterfaceChangeCallback(InterfaceChangeFn cb);
Result<std::shared_ptr<RouteChangeCallback>> RegisterRouteChangeCallback(RouteChangeFn cb);

}  // namespace tv::winipcfg
