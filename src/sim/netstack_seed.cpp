// Seeding the simulated stack from the network namespace the process runs
// in: the kernel's interfaces with their own indices, operational status and
// MTU, their addresses, and the main routing table. Read only: nothing is
// written to the kernel here.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "sim/netstack.h"

namespace tv::sim::net {
namespace {

using winipcfg::AF_INET6_;
using winipcfg::AF_INET_;

// A file that cannot be opened gives an empty string, which number() turns into its fallback and a
// bare strtoul into 0.
std::string readLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

uint32_t number(const std::string& text, uint32_t fallback) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 10);
  // strtoul leaves `end` at the start when it finds no digits, which tells unreadable text from a
  // real 0. Trailing characters are ignored.
  return end && end != text.c_str() ? static_cast<uint32_t>(v) : fallback;
}

// Windows' interface type for a Linux device type (ARPHRD_*).
uint32_t typeOf(uint32_t arphrd) {
  if (arphrd == 772) return kIfTypeLoopback;        // ARPHRD_LOOPBACK
  if (arphrd == 65534) return kIfTypePropVirtual;   // ARPHRD_NONE: TUN devices
  return kIfTypeEthernet;
}

// Fills `luidOf` from kernel name to stack LUID; the address and route steps find their interface
// through it and skip names it lacks.
void seedInterfaces(std::map<std::string, uint64_t>& luidOf) {
  struct if_nameindex* names = if_nameindex();
  if (!names) return;
  // The array ends with an entry whose index is 0, not with a count.
  for (auto* n = names; n->if_index; ++n) {
    std::string sys = std::string("/sys/class/net/") + n->if_name + "/";
    std::string oper = readLine(sys + "operstate");
    // sysfs prints the flags in hex with a 0x prefix, which strtoul accepts in base 16.
    uint32_t flags = static_cast<uint32_t>(std::strtoul(readLine(sys + "flags").c_str(), nullptr, 16));
    // "unknown" is what loopback and TUN devices report while they carry traffic.
    bool up = oper == "up" || (oper == "unknown" && (flags & IFF_UP));
    // An unreadable type file falls back to 1, which typeOf() maps to Ethernet. The kernel's own
    // index is asked for in the spec.
    InterfaceSpec want{.alias = n->if_name,
                       .type = typeOf(number(readLine(sys + "type"), 1)),
                       .index = n->if_index,
                       .operStatus = up ? kOperUp : kOperDown,
                       .mtu = number(readLine(sys + "mtu"), 1500)};
    luidOf[n->if_name] = addInterface(want).luid;
  }
  if_freenameindex(names);
}

uint8_t prefixOf(const sockaddr* mask) {
  if (!mask) return 0xFF;
  const uint8_t* b = nullptr;
  size_t len = 0;
  if (mask->sa_family == AF_INET) b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr), len = 4;
  if (mask->sa_family == AF_INET6) b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr), len = 16;
  uint8_t bits = 0;
  for (size_t i = 0; i < len; ++i) bits = static_cast<uint8_t>(bits + __builtin_popcount(b[i]));
  return bits;
}

void seedAddresses(const std::map<std::string, uint64_t>& luidOf) {
  struct ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return;
  for (auto* a = all; a; a = a->ifa_next) {
    // getifaddrs also lists entries without an address and link-layer ones; only IPv4 and IPv6
    // become rows.
    if (!a->ifa_addr || (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6)) continue;
    auto luid = luidOf.find(a->ifa_name);
    if (luid == luidOf.end()) continue;
    MibUnicastIPAddressRow row{};
    char text[INET6_ADDRSTRLEN];
    // The address bytes sit at different offsets in the two sockaddr types, so the family picks
    // the cast before inet_ntop reads them.
    const void* bytes = a->ifa_addr->sa_family == AF_INET
                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr);
    inet_ntop(a->ifa_addr->sa_family, bytes, text, sizeof text);
    row.Address = sockaddrOf(text);
    row.InterfaceLUID = luid->second;
    row.OnLinkPrefixLength = prefixOf(a->ifa_netmask);
    row.PrefixOrigin = row.SuffixOrigin = 1;
    row.ValidLifetime = row.PreferredLifetime = 0xFFFFFFFF;
    (void)createAddress(row);
  }
  freeifaddrs(all);
}

std::string ipv4FromHex(const std::string& hex) {  // /proc/net/route: network order bytes, printed little-endian
  // On a little-endian machine "0101A8C0" is read as 0x0101A8C0 and lies in memory as C0 A8 01 01,
  // which prints as 192.168.1.1.
  uint32_t v = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
  char text[INET_ADDRSTRLEN];
  in_addr a{v};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

std::string ipv6FromHex(const std::string& hex) {
  in6_addr a{};
  // Two digits make one byte, already in network order, so "fe80" followed by zeros prints as
  // fe80::. A short string leaves the remaining bytes zero.
  for (size_t i = 0; i < 16 && 2 * i + 1 < hex.size(); ++i)
    a.s6_addr[i] = static_cast<uint8_t>(std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
  char text[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, &a, text, sizeof text);
  return text;
}

// Shared by both families, since sockaddrOf() takes either as text. The result of createRoute() is
// dropped, so a refused route does not stop the ones after it.
void addRoute(uint64_t luid, const std::string& dest, uint8_t prefix, const std::string& hop, uint32_t metric) {
  MibIPforwardRow2 row{};
  row.InterfaceLUID = luid;
  row.DestinationPrefix.Prefix = sockaddrOf(dest);
  row.DestinationPrefix.PrefixLength = prefix;
  row.NextHop = sockaddrOf(hop);
  row.Metric = metric;
  row.Protocol = 3;
  row.ValidLifetime = row.PreferredLifetime = 0xFFFFFFFF;
  (void)createRoute(row);
}

// Both tables are split on whitespace, but their number formats differ: the IPv4 metric is
// decimal, while the IPv6 prefix length and metric are hex.
void seedRoutes(const std::map<std::string, uint64_t>& luidOf) {
  std::ifstream v4("/proc/net/route");
  std::string line;
  std::getline(v4, line);  // the heading
  while (std::getline(v4, line)) {
    std::istringstream f(line);
    std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
    // Fields are read in column order, and a line with too few of them is skipped whole.
    if (!(f >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
    auto luid = luidOf.find(iface);
    if (luid == luidOf.end()) continue;
    in_addr m{static_cast<uint32_t>(std::strtoul(mask.c_str(), nullptr, 16))};
    // The count of set bits does not depend on byte order, so the mask needs no swap: "00FFFFFF"
    // gives 24.
    auto prefix = static_cast<uint8_t>(__builtin_popcount(m.s_addr));
    addRoute(luid->second, ipv4FromHex(dest), prefix, ipv4FromHex(gateway), number(metric, 0));
  }
  std::ifstream v6("/proc/net/ipv6_route");
  while (std::getline(v6, line)) {
    std::istringstream f(line);
    std::string dest, destLen, src, srcLen, hop, metric, refcnt, use, flags, iface;
    if (!(f >> dest >> destLen >> src >> srcLen >> hop >> metric >> refcnt >> use >> flags >> iface)) continue;
    auto luid = luidOf.find(iface);
    // Loopback routes are left out for IPv6 only; the IPv4 loop has no such test.
    if (luid == luidOf.end() || iface == "lo") continue;
    uint32_t fl = static_cast<uint32_t>(std::strtoul(flags.c_str(), nullptr, 16));
    if (fl & 0x80000000) continue;  // RTF_LOCAL: the kernel's own address routes
    // Base 16 matters here: a length of "40" means 64 and "80" means 128, and a metric of
    // "00000400" means 1024.
    addRoute(luid->second, ipv6FromHex(dest), static_cast<uint8_t>(std::strtoul(destLen.c_str(), nullptr, 16)),
             ipv6FromHex(hop), static_cast<uint32_t>(std::strtoul(metric.c_str(), nullptr, 16)));
  }
}

}  // namespace

void seedFromHost() {
  // The flag lasts for the whole process: later calls do nothing, even after resetNetwork() has
  // emptied the table, and a concurrent caller waits until the first has finished.
  static std::once_flag once;
  std::call_once(once, [] {
    std::map<std::string, uint64_t> luidOf;
    // Interfaces go first because the other two steps look names up in `luidOf`; with an empty map
    // they would add nothing.
    seedInterfaces(luidOf);
    seedAddresses(luidOf);
    seedRoutes(luidOf);
  });
}

}  // namespace tv::sim::net
