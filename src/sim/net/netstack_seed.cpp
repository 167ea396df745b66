// The simulated stack follows the network namespace the process runs in:
// the kernel's interfaces with their own indices, operational status and
// MTU, their addresses, and the main routing table. Read only: nothing is
// written to the kernel here. The seed copies the namespace once; following
// keeps copying every later change, so that the simulated stack raises its
// notifications as Windows does when a cable is pulled or a default route
// moves. Interfaces that back simulated adapters (tun_backing) are left out:
// their kernel state is the adapter's own, mirrored from the stack.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "sim/net/netstack.h"
#include "sim/net/tun_backing.h"
#include "sys/addr.h"
#include "sys/log.h"

namespace tv::sim::net {
namespace {

// ---- the namespace as the kernel shows it -----------------------------------------

struct Link {
  std::string name;
  uint32_t type = kIfTypeEthernet;
  bool up = false;
  uint32_t mtu = 1500;
};

struct Address {
  uint32_t index;
  std::string text;
  uint8_t prefix;
  auto operator<=>(const Address&) const = default;
};

struct Route {
  uint32_t index;
  std::string dest;
  uint8_t prefix;
  std::string hop;
  uint32_t metric;
  auto operator<=>(const Route&) const = default;
};

struct View {
  std::map<uint32_t, Link> links;  // by kernel index
  std::set<Address> addresses;
  std::set<Route> routes;
};

std::string readLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

uint32_t number(const std::string& text, uint32_t fallback) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 10);
  return end && end != text.c_str() ? static_cast<uint32_t>(v) : fallback;
}

// Windows' interface type for a Linux device type (ARPHRD_*).
uint32_t typeOf(uint32_t arphrd) {
  if (arphrd == 772) return kIfTypeLoopback;        // ARPHRD_LOOPBACK
  if (arphrd == 65534) return kIfTypePropVirtual;   // ARPHRD_NONE: TUN devices
  return kIfTypeEthernet;
}

void readLinks(View& v) {
  struct if_nameindex* names = if_nameindex();
  if (!names) return;
  for (auto* n = names; n->if_index; ++n) {
    if (tun::backs(n->if_name)) continue;
    std::string sys = std::string("/sys/class/net/") + n->if_name + "/";
    std::string oper = readLine(sys + "operstate");
    uint32_t flags = static_cast<uint32_t>(std::strtoul(readLine(sys + "flags").c_str(), nullptr, 16));
    // "unknown" is what loopback and TUN devices report while they carry traffic.
    bool up = oper == "up" || (oper == "unknown" && (flags & IFF_UP));
    v.links[n->if_index] = Link{n->if_name, typeOf(number(readLine(sys + "type"), 1)), up,
                                number(readLine(sys + "mtu"), 1500)};
  }
  if_freenameindex(names);
}

uint32_t indexOf(const View& v, const std::string& name) {
  for (const auto& [index, l] : v.links)
    if (l.name == name) return index;
  return 0;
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

void readAddresses(View& v) {
  struct ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return;
  for (auto* a = all; a; a = a->ifa_next) {
    if (!a->ifa_addr || (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6)) continue;
    uint32_t index = indexOf(v, a->ifa_name);
    if (!index) continue;
    const uint8_t* bytes = a->ifa_addr->sa_family == AF_INET
                               ? reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr)
                               : reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr);
    std::string text = a->ifa_addr->sa_family == AF_INET ? addr::ipv4Text({bytes[0], bytes[1], bytes[2], bytes[3]})
                                                         : addr::ipv6Text(*addr::ipv6Form({bytes, 16}));
    v.addresses.insert(Address{index, text, prefixOf(a->ifa_netmask)});
  }
  freeifaddrs(all);
}

std::string ipv4FromHex(const std::string& hex) {  // /proc/net/route: network order bytes, printed little-endian
  uint32_t v = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
  addr::V4 a;
  std::memcpy(a.data(), &v, 4);
  return addr::ipv4Text(a);
}

std::string ipv6FromHex(const std::string& hex) {
  addr::V6 a{};
  for (size_t i = 0; i < 16 && 2 * i + 1 < hex.size(); ++i)
    a[i] = static_cast<uint8_t>(std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
  return addr::ipv6Text(a);
}

void readRoutes(View& v) {
  std::ifstream v4("/proc/net/route");
  std::string line;
  std::getline(v4, line);  // the heading
  while (std::getline(v4, line)) {
    std::istringstream f(line);
    std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
    if (!(f >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
    uint32_t index = indexOf(v, iface);
    if (!index) continue;
    in_addr m{static_cast<uint32_t>(std::strtoul(mask.c_str(), nullptr, 16))};
    auto prefix = static_cast<uint8_t>(__builtin_popcount(m.s_addr));
    v.routes.insert(Route{index, ipv4FromHex(dest), prefix, ipv4FromHex(gateway), number(metric, 0)});
  }
  std::ifstream v6("/proc/net/ipv6_route");
  while (std::getline(v6, line)) {
    std::istringstream f(line);
    std::string dest, destLen, src, srcLen, hop, metric, refcnt, use, flags, iface;
    if (!(f >> dest >> destLen >> src >> srcLen >> hop >> metric >> refcnt >> use >> flags >> iface)) continue;
    uint32_t index = indexOf(v, iface);
    if (!index || iface == "lo") continue;
    uint32_t fl = static_cast<uint32_t>(std::strtoul(flags.c_str(), nullptr, 16));
    if (fl & 0x80000000) continue;  // RTF_LOCAL: the kernel's own address routes
    v.routes.insert(Route{index, ipv6FromHex(dest), static_cast<uint8_t>(std::strtoul(destLen.c_str(), nullptr, 16)),
                          ipv6FromHex(hop), static_cast<uint32_t>(std::strtoul(metric.c_str(), nullptr, 16))});
  }
}

View readHost() {
  View v;
  readLinks(v);
  readAddresses(v);
  readRoutes(v);
  return v;
}

// ---- the stack following it ---------------------------------------------------------

MibUnicastIPAddressRow addressRow(uint64_t luid, const Address& a) {
  MibUnicastIPAddressRow row{};
  row.Address = sockaddrOf(a.text);
  row.InterfaceLUID = luid;
  row.OnLinkPrefixLength = a.prefix;
  row.PrefixOrigin = row.SuffixOrigin = 1;
  row.ValidLifetime = row.PreferredLifetime = 0xFFFFFFFF;
  return row;
}

MibIPforwardRow2 routeRow(uint64_t luid, const Route& r) {
  MibIPforwardRow2 row{};
  row.InterfaceLUID = luid;
  row.DestinationPrefix.Prefix = sockaddrOf(r.dest);
  row.DestinationPrefix.PrefixLength = r.prefix;
  row.NextHop = sockaddrOf(r.hop);
  row.Metric = r.metric;
  row.Protocol = 3;
  row.ValidLifetime = row.PreferredLifetime = 0xFFFFFFFF;
  return row;
}

// What the stack was last given, and the interfaces it made for the kernel's.
class Follower {
 public:
  // Brings the stack from the last view to `next`: what went first, then
  // what came, so that a route that moved is never in the table twice.
  void apply(const View& next) {
    std::lock_guard lock(mu_);
    for (const auto& r : applied_.routes)
      if (!next.routes.contains(r) && luidOf_.contains(r.index)) (void)deleteRoute(routeRow(luidOf_[r.index], r));
    for (const auto& a : applied_.addresses)
      if (!next.addresses.contains(a) && luidOf_.contains(a.index))
        (void)deleteAddress(addressRow(luidOf_[a.index], a));
    for (const auto& [index, link] : applied_.links) {
      auto now = next.links.find(index);
      if (now == next.links.end()) {
        (void)removeInterface(luidOf_[index]);
        luidOf_.erase(index);
      } else if (now->second.up != link.up) {
        (void)setOperStatus(luidOf_[index], now->second.up ? kOperUp : kOperDown);
      }
    }
    for (const auto& [index, link] : next.links) {
      if (applied_.links.contains(index)) continue;
      // The kernel's index, so that a socket pinned by index leaves through
      // the interface the stack names; another when an adapter holds it.
      uint32_t want = findInterfaceByIndex(index) ? 0 : index;
      InterfaceSpec iface{.alias = link.name, .type = link.type, .index = want,
                         .operStatus = link.up ? kOperUp : kOperDown, .mtu = link.mtu};
      luidOf_[index] = addInterface(iface).luid;
    }
    for (const auto& a : next.addresses)
      if (!applied_.addresses.contains(a)) (void)createAddress(addressRow(luidOf_[a.index], a));
    for (const auto& r : next.routes)
      if (!applied_.routes.contains(r)) (void)createRoute(routeRow(luidOf_[r.index], r));
    applied_ = next;
  }

 private:
  std::mutex mu_;
  View applied_;
  std::map<uint32_t, uint64_t> luidOf_;
};

Follower& follower() {
  static auto* f = new Follower;  // lives as long as the thread that follows
  return *f;
}

// Waits for the kernel's link, address and route announcements until
// `stop` is readable; after each burst the namespace is read again as a
// whole, which also mends a burst the socket had no room for.
void follow(int fd, int stop) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log::printf("sim: following the namespace stopped: %s", std::strerror(errno));
      return;
    }
    if (p[1].revents) return;
    while (::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT) > 0 || errno == ENOBUFS) {
    }
    follower().apply(readHost());
  }
}

std::atomic<bool> following{false};

}  // namespace

void seedFromHost() {
  static std::once_flag once;
  std::call_once(once, [] { follower().apply(readHost()); });
}

Following::Following(int netlink, int stop) : netlink_(netlink), stop_(stop), thread_(follow, netlink, stop) {}

Following::~Following() {
  uint64_t one = 1;
  [[maybe_unused]] auto w = ::write(stop_, &one, sizeof one);
  thread_.join();
  ::close(netlink_);
  ::close(stop_);
  following = false;
}

Result<std::unique_ptr<Following>> followHost() {
  if (following.exchange(true)) return fail("the namespace is followed already");
  auto undo = [](std::string what) {
    following = false;
    return fail(what + ": " + std::strerror(errno));
  };
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return undo("netlink socket");
  sockaddr_nl sa{};
  sa.nl_family = AF_NETLINK;
  sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
    auto err = undo("netlink bind");
    ::close(fd);
    return err;
  }
  int stop = ::eventfd(0, EFD_CLOEXEC);
  if (stop < 0) {
    auto err = undo("eventfd");
    ::close(fd);
    return err;
  }
  // Subscribed before the seed: a change in between is read again.
  seedFromHost();
  follower().apply(readHost());
  return std::make_unique<Following>(fd, stop);
}

}  // namespace tv::sim::net
