/*
 * Holds the machine's interfaces, addresses, routes and DNS settings in one structure behind one
 * mutex. Operations that take a row check its values first, then lock, resolve its LUID or index
 * to the interface's node, and change or copy the data. Addresses and routes refer to their
 * interface by LUID, so removing an interface has to sweep both lists. Interface and route
 * notifications are posted while the mutex is still held, which keeps them in the order of the
 * changes. The matching registry keys are written and deleted after the mutex is released.
 */
#include "sim/net/netstack.h"

#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>

#include "sim/net/netstack_events.h"
#include "sim/registry/registry.h"
#include "sys/addr.h"
#include "sys/crypto.h"
#include "sys/winerror.h"

namespace tv::sim::net {
namespace {

using winipcfg::AF_INET_;
using winipcfg::AF_INET6_;
using winipcfg::RawSockaddrInet;

struct Node {
  Interface info;
  // The arrays in this struct are indexed by slot(): 0 for IPv4, 1 for IPv6.
  std::array<MibIPInterfaceRow, 2> ip{};  // AF_INET, AF_INET6
  // When set, getIpInterface reports this value in place of the stored SitePrefixLength; the
  // stored row stays as it is.
  std::array<std::optional<uint32_t>, 2> reportedSitePrefix;
  std::array<DnsSettings, 2> dns;
};

struct Stack {
  std::mutex mu;
  std::map<uint64_t, Node> byLuid;
  std::vector<MibUnicastIPAddressRow> addresses;
  std::vector<MibIPforwardRow2> routes;
  // Next LUID number for each interface type. Neither removeInterface nor resetNetwork turns it
  // back, so a later interface does not take over the LUID of one just removed.
  std::map<uint32_t, uint32_t> nextNetLuidIndex;
};

// A static object, destroyed at process exit: threads that use the stack must have ended by then.
Stack& stack() {
  static Stack s;
  return s;
}

// Gives -1 for an unknown family; callers must test for it before indexing a node's arrays.
int slot(uint16_t family) { return family == AF_INET_ ? 0 : family == AF_INET6_ ? 1 : -1; }

Guid randomGuid() {
  sys::initCrypto();
  Guid g;
  gcry_randomize(&g, sizeof g, GCRY_STRONG_RANDOM);
  // These two masks mark a version 4 (random) GUID and its variant: a Data3 of 0xABCD becomes
  // 0x4BCD, and a first Data4 byte of 0xFF becomes 0xBF.
  g.Data3 = static_cast<uint16_t>((g.Data3 & 0x0FFF) | 0x4000);
  g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
  return g;
}

// Windows derives the automatic metric from the link speed.
uint32_t automaticMetric(const Interface& i) {
  switch (i.type) {
    case kIfTypeLoopback: return 75;
    case kIfTypePropVirtual: return 5;
    default: return 25;
  }
}

MibIPInterfaceRow defaultIpRow(const Interface& i, uint16_t family) {
  MibIPInterfaceRow r{};
  r.Family = family;
  r.InterfaceLUID = i.luid;
  r.InterfaceIndex = i.index;
  r.UseAutomaticMetric = 1;
  r.Metric = automaticMetric(i);
  // IPv6 requires an MTU of at least 1280, so an interface with MTU 576 gets 576 in its IPv4 row
  // and 1280 in its IPv6 row.
  r.NLMTU = family == AF_INET6_ ? std::max<uint32_t>(i.mtu, 1280) : i.mtu;
  r.SitePrefixLength = family == AF_INET6_ ? 64 : 0;
  r.RouterDiscoveryBehavior = winipcfg::RouterDiscoveryDhcp;
  r.DadTransmits = family == AF_INET6_ ? 1 : 3;
  r.BaseReachableTime = r.ReachableTime = 30000;
  r.RetransmitTime = 1000;
  r.PathMTUDiscoveryTimeout = 600000;
  r.Connected = i.operStatus == kOperUp;
  r.SupportsNeighborDiscovery = r.SupportsRouterDiscovery = 1;
  r.WeakHostSend = r.WeakHostReceive = 0;
  return r;
}

// The LUID decides when it is nonzero, even if the index names another interface; the index counts
// only when the LUID is zero. The caller must hold the stack's mutex, and may use the pointer only
// while holding it, since removal destroys the node.
Node* nodeOf(Stack& s, uint64_t luid, uint32_t index) {
  if (luid) {
    auto it = s.byLuid.find(luid);
    return it == s.byLuid.end() ? nullptr : &it->second;
  }
  for (auto& [l, n] : s.byLuid)
    if (n.info.index == index) return &n;
  return nullptr;
}

constexpr char kTcpip[] = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\";

void addRegistryKeys(const Interface& i) {
  std::string g = registryGuid(i.guid);
  std::string service = std::string("Tcpip\\Parameters\\Interfaces\\") + g;
  registry::createKey(std::string(kTcpip) + "Interfaces\\" + g);
  // IpConfig names the Interfaces key by its path below Services, so the text starts at Tcpip and
  // leaves out the front part of kTcpip.
  registry::setMultiString(std::string(kTcpip) + "Adapters\\" + g, "IpConfig", {service});
}

void removeRegistryKeys(const Interface& i) {
  std::string g = registryGuid(i.guid);
  registry::deleteTree(std::string(kTcpip) + "Adapters\\" + g);
  registry::deleteTree(std::string(kTcpip) + "Interfaces\\" + g);
}

// Compares family and address bytes only; port, flow label and scope do not count.
bool sameAddress(const RawSockaddrInet& a, const RawSockaddrInet& b) {
  return a.Family == b.Family && ipOf(a) == ipOf(b);
}

// The family's address width in bits, or 0 for an unknown family.
uint8_t widthOf(uint16_t family) { return family == AF_INET_ ? 32 : family == AF_INET6_ ? 128 : 0; }

// A route's identity is its interface, destination prefix and next hop. The metric is not part of
// it, so a second route differing only in metric is a duplicate. Only LUIDs are compared, so rows
// that name the interface by index must have the LUID filled in first.
bool sameRoute(const MibIPforwardRow2& a, const MibIPforwardRow2& b) {
  return a.InterfaceLUID == b.InterfaceLUID && a.DestinationPrefix.PrefixLength == b.DestinationPrefix.PrefixLength &&
         sameAddress(a.DestinationPrefix.Prefix, b.DestinationPrefix.Prefix) && sameAddress(a.NextHop, b.NextHop);
}

// Sends one notification per family. The rows are copied into the queue, so the node may be erased
// right afterwards.
void announceInterface(const Node& n, uint32_t type) {
  for (const auto& row : n.ip) events::post(Kind::Interface, row.Family, &row, sizeof row, type);
}

void announceRoute(const MibIPforwardRow2& row, uint32_t type) {
  events::post(Kind::Route, row.DestinationPrefix.Prefix.Family, &row, sizeof row, type);
}

}  // namespace

std::vector<uint8_t> ipOf(const RawSockaddrInet& sa) {
  // data begins after the family field: two bytes of port, then the IPv4 address. For IPv6 four
  // bytes of flow information lie between them, so the address starts at 6.
  if (sa.Family == AF_INET_) return {sa.data + 2, sa.data + 6};
  if (sa.Family == AF_INET6_) return {sa.data + 6, sa.data + 22};
  return {};
}

RawSockaddrInet sockaddrOf(const std::string& text) {
  RawSockaddrInet sa{};
  auto ip = addr::parseIP(text);
  if (!ip) return sa;
  sa.Family = ip->size() == 4 ? AF_INET_ : AF_INET6_;
  // Writes at the same offsets ipOf reads, 2 for IPv4 and 6 for IPv6; the two must change
  // together.
  std::copy(ip->begin(), ip->end(), sa.data + (ip->size() == 4 ? 2 : 6));
  return sa;
}

std::string textOf(const RawSockaddrInet& sa) {
  auto ip = ipOf(sa);
  if (sa.Family == AF_INET_) return addr::ipv4Text(*addr::ipv4Form(ip));
  if (sa.Family == AF_INET6_) return addr::ipv6Text(*addr::ipv6Form(ip));
  return "?";
}

Interface addInterface(const InterfaceSpec& want) {
  Stack& s = stack();
  Interface i;
  {
    std::lock_guard lock(s.mu);
    i.index = want.index;
    if (!i.index) {
      i.index = 2;  // 1 is the loopback interface on Windows
      // Takes one more than the highest index in use and does not fill gaps: with 3 and 7 present
      // the new interface gets 8.
      for (const auto& [l, n] : s.byLuid) i.index = std::max(i.index, n.info.index + 1);
    }
    uint32_t n = s.nextNetLuidIndex[want.type]++;
    // For type 53 and number 2 this gives 0x0035000002000000. The low 24 bits stay zero, and the
    // mask keeps a large number from running into the type.
    i.luid = (uint64_t{want.type} << 48) | (uint64_t{n & 0xFFFFFF} << 24);
    i.guid = want.guid == Guid{} ? randomGuid() : want.guid;
    i.alias = want.alias;
    i.type = want.type;
    i.operStatus = want.operStatus;
    i.mtu = want.mtu;
    Node node{i, {defaultIpRow(i, AF_INET_), defaultIpRow(i, AF_INET6_)}, {}, {}};
    auto& stored = s.byLuid[i.luid] = node;
    announceInterface(stored, winipcfg::MibAddInstance);
  }
  // Runs on the local copy, because the stored node may only be read under the mutex released
  // above.
  addRegistryKeys(i);
  return i;
}

Interface addInterface(std::string alias, uint32_t type, Guid guid) {
  return addInterface(InterfaceSpec{.alias = std::move(alias), .type = type, .guid = guid});
}

bool removeInterface(uint64_t luid) {
  Stack& s = stack();
  Interface gone;
  {
    std::lock_guard lock(s.mu);
    auto it = s.byLuid.find(luid);
    if (it == s.byLuid.end()) return false;
    // Copied because the node is erased below, while deleting the registry keys afterwards still
    // needs the GUID.
    gone = it->second.info;
    std::erase_if(s.addresses, [luid](const auto& a) { return a.InterfaceLUID == luid; });
    for (auto r = s.routes.begin(); r != s.routes.end();) {
      if (r->InterfaceLUID != luid) {
        ++r;
        continue;
      }
      // Must come before the erase, which invalidates the row being announced.
      announceRoute(*r, winipcfg::MibDeleteInstance);
      r = s.routes.erase(r);
    }
    announceInterface(it->second, winipcfg::MibDeleteInstance);
    // The DNS settings live in the node and go with it.
    s.byLuid.erase(it);
  }
  removeRegistryKeys(gone);
  return true;
}

std::optional<Interface> findInterface(uint64_t luid) {
  std::lock_guard lock(stack().mu);
  Node* n = luid ? nodeOf(stack(), luid, 0) : nullptr;
  if (!n) return std::nullopt;
  return n->info;
}

std::optional<Interface> findInterfaceByIndex(uint32_t index) {
  std::lock_guard lock(stack().mu);
  Node* n = index ? nodeOf(stack(), 0, index) : nullptr;
  if (!n) return std::nullopt;
  return n->info;
}

std::optional<Interface> findInterfaceByGuid(const Guid& guid) {
  std::lock_guard lock(stack().mu);
  for (const auto& [l, n] : stack().byLuid)
    if (n.info.guid == guid) return n.info;
  return std::nullopt;
}

std::vector<Interface> interfaces() {
  std::lock_guard lock(stack().mu);
  std::vector<Interface> out;
  for (const auto& [luid, n] : stack().byLuid) out.push_back(n.info);
  // The map is ordered by LUID, which means by type first, so index order needs a sort.
  std::ranges::sort(out, {}, &Interface::index);
  return out;
}

bool setOperStatus(uint64_t luid, uint32_t status) {
  std::lock_guard lock(stack().mu);
  Node* n = nodeOf(stack(), luid, 0);
  if (!n) return false;
  n->info.operStatus = status;
  // Connected is true for kOperUp alone; any other status counts as disconnected.
  for (auto& row : n->ip) row.Connected = status == kOperUp;
  announceInterface(*n, winipcfg::MibParameterNotification);
  return true;
}

uint32_t getIpInterface(MibIPInterfaceRow& row) {
  int f = slot(row.Family);
  if (f < 0) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(stack().mu);
  Node* n = nodeOf(stack(), row.InterfaceLUID, row.InterfaceIndex);
  if (!n) return ERROR_NOT_FOUND;
  // Overwrites the whole row, including the LUID and index the caller left zero. On the error
  // paths above the row is untouched.
  row = n->ip[f];
  if (n->reportedSitePrefix[f]) row.SitePrefixLength = *n->reportedSitePrefix[f];
  return 0;
}

// Copies only the fields assigned below; other fields of the given row are ignored without an
// error. The value checks come before the lookup, so a bad value gives ERROR_INVALID_PARAMETER
// even for an unknown interface.
uint32_t setIpInterface(const MibIPInterfaceRow& row) {
  int f = slot(row.Family);
  if (f < 0) return ERROR_INVALID_PARAMETER;
  uint32_t minMtu = f == 0 ? 576 : 1280;
  if (row.NLMTU < minMtu || row.NLMTU > 0xFFFF) return ERROR_INVALID_PARAMETER;
  // A row read while reportSitePrefixLength is in force can fail here when written back unchanged:
  // a reported 128 on an IPv4 row exceeds 32.
  if (row.SitePrefixLength > widthOf(row.Family)) return ERROR_INVALID_PARAMETER;
  if (row.RouterDiscoveryBehavior < winipcfg::RouterDiscoveryUnchanged ||
      row.RouterDiscoveryBehavior > winipcfg::RouterDiscoveryDhcp)
    return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(stack().mu);
  Node* n = nodeOf(stack(), row.InterfaceLUID, row.InterfaceIndex);
  if (!n) return ERROR_NOT_FOUND;
  MibIPInterfaceRow& stored = n->ip[f];
  stored.UseAutomaticMetric = row.UseAutomaticMetric != 0;
  // With the automatic metric on, the caller's Metric is dropped: an Ethernet interface gets 25
  // whatever the row says.
  stored.Metric = row.UseAutomaticMetric ? automaticMetric(n->info) : row.Metric;
  stored.NLMTU = row.NLMTU;
  stored.SitePrefixLength = row.SitePrefixLength;
  // RouterDiscoveryUnchanged is accepted as input but never stored; it keeps the present
  // behaviour.
  if (row.RouterDiscoveryBehavior != winipcfg::RouterDiscoveryUnchanged)
    stored.RouterDiscoveryBehavior = row.RouterDiscoveryBehavior;
  stored.DadTransmits = row.DadTransmits;
  stored.ForwardingEnabled = row.ForwardingEnabled;
  stored.DisableDefaultRoutes = row.DisableDefaultRoutes;
  // A successful set ends the reported override, so the next read shows the stored value.
  n->reportedSitePrefix[f].reset();
  events::post(Kind::Interface, row.Family, &stored, sizeof stored, winipcfg::MibParameterNotification);
  return 0;
}

void reportSitePrefixLength(uint64_t luid, uint16_t family, std::optional<uint32_t> value) {
  int f = slot(family);
  std::lock_guard lock(stack().mu);
  // An unknown interface or family is ignored silently; nullopt removes the override.
  if (Node* n = nodeOf(stack(), luid, 0); n && f >= 0) n->reportedSitePrefix[f] = value;
}

uint32_t createAddress(const MibUnicastIPAddressRow& row) {
  uint8_t width = widthOf(row.Address.Family);
  if (!width) return ERROR_INVALID_PARAMETER;
  // 0xFF stands for a length left open and is let through here; below it becomes the full width,
  // 32 or 128.
  if (row.OnLinkPrefixLength > width && row.OnLinkPrefixLength != 0xFF) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(stack().mu);
  Node* n = nodeOf(stack(), row.InterfaceLUID, row.InterfaceIndex);
  if (!n) return ERROR_NOT_FOUND;
  // An address belongs to one interface of the machine at a time.
  for (const auto& a : stack().addresses)
    if (sameAddress(a.Address, row.Address)) return ERROR_OBJECT_ALREADY_EXISTS;
  MibUnicastIPAddressRow stored = row;
  // The caller may have named the interface by index alone. Both identifiers are filled in because
  // deletion, filtering and interface removal match on the LUID.
  stored.InterfaceLUID = n->info.luid;
  stored.InterfaceIndex = n->info.index;
  if (stored.OnLinkPrefixLength == 0xFF) stored.OnLinkPrefixLength = width;
  stored.DadState = 4;  // IpDadStatePreferred
  stack().addresses.push_back(stored);
  return 0;
}

uint32_t deleteAddress(const MibUnicastIPAddressRow& row) {
  if (!widthOf(row.Address.Family)) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(stack().mu);
  Node* n = nodeOf(stack(), row.InterfaceLUID, row.InterfaceIndex);
  if (!n) return ERROR_NOT_FOUND;
  auto& all = stack().addresses;
  auto it = std::ranges::find_if(all, [&](const auto& a) {
    // The prefix length plays no part in the match, so the caller need not know it.
    return a.InterfaceLUID == n->info.luid && sameAddress(a.Address, row.Address);
  });
  if (it == all.end()) return ERROR_NOT_FOUND;
  all.erase(it);
  return 0;
}

std::vector<MibUnicastIPAddressRow> addresses(uint16_t family) {
  std::lock_guard lock(stack().mu);
  std::vector<MibUnicastIPAddressRow> out;
  for (const auto& a : stack().addresses)
    if (!family || a.Address.Family == family) out.push_back(a);
  return out;
}

uint32_t createRoute(const MibIPforwardRow2& row) {
  uint16_t family = row.DestinationPrefix.Prefix.Family;
  uint8_t width = widthOf(family);
  // The next hop must carry the destination's family even when its address is zero.
  if (!width || row.NextHop.Family != family || row.DestinationPrefix.PrefixLength > width)
    return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(stack().mu);
  Node* n = nodeOf(stack(), row.InterfaceLUID, row.InterfaceIndex);
  if (!n) return ERROR_NOT_FOUND;
  MibIPforwardRow2 stored = row;
  stored.InterfaceLUID = n->info.luid;
  stored.InterfaceIndex = n->info.index;
  // Compares the completed row, not the caller's: a row naming the interface by index has LUID 0
  // and would miss its duplicate.
  for (const auto& r : stack().routes)
    if (sameRoute(r, stored)) return ERROR_OBJECT_ALREADY_EXISTS;
  stack().routes.push_back(stored);
  announceRoute(stored, winipcfg::MibAddInstance);
  return 0;
}

uint32_t deleteRoute(const MibIPforwardRow2& row) {
  if (!widthOf(row.DestinationPrefix.Prefix.Family)) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(stack().mu);
  Node* n = nodeOf(stack(), row.InterfaceLUID, row.InterfaceIndex);
  if (!n) return ERROR_NOT_FOUND;
  MibIPforwardRow2 key = row;
  // Stored routes carry the resolved LUID, so the key needs it too. The metric in the row is not
  // compared.
  key.InterfaceLUID = n->info.luid;
  auto& all = stack().routes;
  auto it = std::ranges::find_if(all, [&](const auto& r) { return sameRoute(r, key); });
  if (it == all.end()) return ERROR_NOT_FOUND;
  announceRoute(*it, winipcfg::MibDeleteInstance);
  all.erase(it);
  return 0;
}

std::vector<MibIPforwardRow2> routes(uint16_t family) {
  std::lock_guard lock(stack().mu);
  std::vector<MibIPforwardRow2> out;
  for (const auto& r : stack().routes)
    if (!family || r.DestinationPrefix.Prefix.Family == family) out.push_back(r);
  return out;
}

// nullopt leaves a part as it is, while a list that is present but empty clears it.
uint32_t setDns(const Guid& guid, uint16_t family, const std::optional<std::vector<std::string>>& servers,
                const std::optional<std::vector<std::string>>& searchList, const std::optional<std::string>& domain) {
  int f = slot(family);
  if (f < 0) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(stack().mu);
  for (auto& [luid, n] : stack().byLuid) {
    if (n.info.guid != guid) continue;
    if (servers) n.dns[f].servers = *servers;
    if (searchList) n.dns[f].searchList = *searchList;
    if (domain) n.dns[f].domain = *domain;
    return 0;
  }
  return ERROR_NOT_FOUND;
}

// Returns empty settings for an unknown interface or family, which looks the same as an interface
// with nothing configured.
DnsSettings dns(uint64_t luid, uint16_t family) {
  int f = slot(family);
  std::lock_guard lock(stack().mu);
  Node* n = nodeOf(stack(), luid, 0);
  if (!n || f < 0) return {};
  return n->dns[f];
}

uint32_t netshSetServers(uint32_t index, uint16_t family) {
  int f = slot(family);
  std::lock_guard lock(stack().mu);
  // Index 0 is refused before the lookup. Failures answer ERROR_INVALID_NAME here, unlike the
  // ERROR_NOT_FOUND of the row functions.
  Node* n = index ? nodeOf(stack(), 0, index) : nullptr;
  if (!n || f < 0) return ERROR_INVALID_NAME;
  n->dns[f].servers.clear();
  return 0;
}

uint32_t netshAddServer(uint32_t index, uint16_t family, const std::string& server) {
  int f = slot(family);
  std::lock_guard lock(stack().mu);
  Node* n = index ? nodeOf(stack(), 0, index) : nullptr;
  if (!n || f < 0) return ERROR_INVALID_NAME;
  auto& list = n->dns[f].servers;
  // An exact text comparison, so callers should pass addresses in the form textOf produces.
  if (std::ranges::find(list, server) != list.end()) return ERROR_OBJECT_ALREADY_EXISTS;
  list.push_back(server);
  return 0;
}

// Posts no notifications, so subscribers do not hear that the interfaces and routes are gone. The
// interfaces are copied first because their GUIDs are needed for the registry once the mutex is
// released.
void resetNetwork() {
  std::vector<Interface> gone;
  {
    std::lock_guard lock(stack().mu);
    for (const auto& [l, n] : stack().byLuid) gone.push_back(n.info);
    stack().byLuid.clear();
    stack().addresses.clear();
    stack().routes.clear();
  }
  for (const auto& i : gone) removeRegistryKeys(i);
}

}  // namespace tv::sim::net
