// The simulated network stack: the interfaces the system knows, each with
// its LUID, index, GUID, alias, type and operational status, an IP interface
// row per family, and the stack's unicast addresses, routes and DNS settings.
// Adapters (the simulated Wintun) join it and leave it; tests add physical
// interfaces; the Linux program seeds it from its network namespace.
//
// Changes answer with Windows' codes (0 on success) and are announced to
// subscribers on the stack's own notification thread after the change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sys/error.h"
#include "sys/guid.h"
#include "winipcfg/types.h"

namespace tv::sim::net {

using winipcfg::MibIPforwardRow2;
using winipcfg::MibIPInterfaceRow;
using winipcfg::MibUnicastIPAddressRow;

inline constexpr uint32_t kIfTypeEthernet = 6;
inline constexpr uint32_t kIfTypeLoopback = 24;
inline constexpr uint32_t kIfTypePropVirtual = 53;
inline constexpr uint32_t kOperUp = 1;
inline constexpr uint32_t kOperDown = 2;

struct Interface {
  uint64_t luid = 0;
  uint32_t index = 0;
  Guid guid{};
  std::string alias;
  uint32_t type = kIfTypeEthernet;
  uint32_t operStatus = kOperUp;
  uint32_t mtu = 1500;
};

// What to add. A zero index lets the stack choose the next free one; a zero
// GUID gets a random one.
struct InterfaceSpec {
  std::string alias;
  uint32_t type = kIfTypeEthernet;
  uint32_t index = 0;
  Guid guid{};
  uint32_t operStatus = kOperUp;
  uint32_t mtu = 1500;
};

// Adds an interface; the LUID carries the type in its top 16 bits and a
// per-type number in the 24 bits below, as Windows' NET_LUID does. Both of
// its IP interfaces appear (MibAddInstance), and its TCP/IP registry keys.
Interface addInterface(const InterfaceSpec& want);
Interface addInterface(std::string alias, uint32_t type, Guid guid = {});
// Removes the interface with its addresses, routes and DNS settings.
bool removeInterface(uint64_t luid);
std::optional<Interface> findInterface(uint64_t luid);
std::optional<Interface> findInterfaceByIndex(uint32_t index);
std::optional<Interface> findInterfaceByGuid(const Guid& guid);
// In index order.
std::vector<Interface> interfaces();
// Also a parameter change of both IP interfaces.
bool setOperStatus(uint64_t luid, uint32_t status);

// ---- IP interface rows -------------------------------------------------------
// GetIpInterfaceEntry: `row` names the interface (LUID, else index) and the
// family; the rest is filled in.
uint32_t getIpInterface(MibIPInterfaceRow& row);
uint32_t setIpInterface(const MibIPInterfaceRow& row);
// Makes the stack report this SitePrefixLength for the row (as some Windows
// versions report values wider than the family), whatever it stores.
void reportSitePrefixLength(uint64_t luid, uint16_t family, std::optional<uint32_t> value);

// ---- addresses and routes ------------------------------------------------------
uint32_t createAddress(const MibUnicastIPAddressRow& row);
uint32_t deleteAddress(const MibUnicastIPAddressRow& row);
// Family 0 for both.
std::vector<MibUnicastIPAddressRow> addresses(uint16_t family);
uint32_t createRoute(const MibIPforwardRow2& row);
uint32_t deleteRoute(const MibIPforwardRow2& row);
std::vector<MibIPforwardRow2> routes(uint16_t family);

// ---- DNS -------------------------------------------------------------------------
struct DnsSettings {
  std::vector<std::string> servers;  // address texts in order
  std::vector<std::string> searchList;
  std::optional<std::string> domain;
};
// SetInterfaceDnsSettings' effect: only the parts given change. Servers are
// address texts of the family (87 otherwise).
uint32_t setDns(const Guid& guid, uint16_t family, const std::optional<std::vector<std::string>>& servers,
                const std::optional<std::vector<std::string>>& searchList,
                const std::optional<std::string>& domain);
DnsSettings dns(uint64_t luid, uint16_t family);
// netsh's view: interfaces by index. `server` empty clears the list.
uint32_t netshSetServers(uint32_t index, uint16_t family);
uint32_t netshAddServer(uint32_t index, uint16_t family, const std::string& server);

// ---- notifications -----------------------------------------------------------------
enum class Kind { Interface, Route };
// Called on the notification thread with the row (null for the initial
// notification) and the MIB_NOTIFICATION_TYPE.
using Delivery = std::function<void(const void* row, uint32_t type)>;
// Family 0 for both. With `initial`, an initial notification comes first.
uint64_t subscribe(Kind kind, uint16_t family, Delivery fn, bool initial);
// Stops deliveries; returns once a delivery in progress has ended (unless
// called from a delivery). False for an unknown id.
bool unsubscribe(uint64_t id);
size_t subscriptions();

// ---- socket addresses ---------------------------------------------------------------
// The address bytes of an AF_INET or AF_INET6 socket address, else none.
std::vector<uint8_t> ipOf(const winipcfg::RawSockaddrInet& sa);
// The socket address of an IPv4 or IPv6 text (port 0); Family 0 when it is neither.
winipcfg::RawSockaddrInet sockaddrOf(const std::string& text);
// The address as text ("?" for another family).
std::string textOf(const winipcfg::RawSockaddrInet& sa);

// Forgets every interface, address, route and DNS setting (between tests);
// subscriptions stay.
void resetNetwork();

// Seeds the stack once from the network namespace the process runs in
// (interfaces with their kernel indices, addresses and routes), reading
// only. Does nothing when seeded before.
void seedFromHost();
// Following the namespace; ends when destroyed, which waits for the
// follower's thread. Its owner ends it before the process exits, so that
// the thread never meets the simulated system while that is torn down.
class Following {
 public:
  Following(int netlink, int stop);
  ~Following();
  Following(const Following&) = delete;
  Following& operator=(const Following&) = delete;

 private:
  int netlink_, stop_;
  std::thread thread_;
};

// Seeds the stack and from then on, while the result lives, follows the
// namespace: interfaces that come, go, go down or come up, and their
// addresses and routes, change in the stack too, with its notifications.
// One at a time: an error while another is following.
Result<std::unique_ptr<Following>> followHost();

}  // namespace tv::sim::net
