// The leak matrix: connections a kill switch must stop or let through,
// decided by the simulated engine's arbitration over the installed rules.
#include <gtest/gtest.h>

#include "firewall/firewall.h"
#include "firewall/ids.h"
#include "fixture.h"
#include "sys/format.h"

namespace tv::test {
namespace {

using namespace tv::firewall;
namespace wfp = sim::wfp;
using wfp::Action;

constexpr uint64_t kTun = 0x0083000005000000;   // the tunnel adapter
constexpr uint64_t kWire = 0x0006000002000000;  // the physical Ethernet adapter
constexpr uint8_t kTcp = 6, kUdp = 17, kIcmp6 = 58;

enum class Who { Us, Other };
// The value is a mask, not an index: One | Two is 3 and means both lists.
enum Dns { One = 1, Two = 2 };  // which DNS lists permit the row: bit per list

// Local and remote are seen from this machine whichever side began the connection: the DHCPv4
// offer is inbound, yet has local port 68 and remote port 67. The layer is held by reference, so
// it must name a GUID that outlives the table.
struct Row {
  const char* what;
  const Guid& layer;
  const char* local;
  uint16_t lport;
  const char* remote;
  uint16_t rport;
  uint8_t proto;
  uint64_t luid;
  Who who;
  uint32_t flags;
  int permittedWith;  // bit 1: DNS [10.8.0.1]; bit 2: DNS [10.8.0.1, 2001:db8::53]
};

constexpr const Guid& out4 = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
constexpr const Guid& in4 = FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4;
constexpr const Guid& out6 = FWPM_LAYER_ALE_AUTH_CONNECT_V6;
constexpr const Guid& in6 = FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6;
// Both are masks for permittedWith: 0 has no list's bit set, 3 has the bits of both lists.
constexpr int kBlocked = 0, kPermitted = One | Two;
constexpr uint32_t kLoop = FWP_CONDITION_FLAG_IS_LOOPBACK;

const Row kMatrix[] = {
    // DNS
    {"DNS to a public resolver over the tunnel (UDP)", out4, "10.8.0.2", 50000, "8.8.8.8", 53, kUdp, kTun, Who::Other, 0, kBlocked},
    {"DNS to a public resolver over the tunnel (TCP)", out4, "10.8.0.2", 50000, "1.1.1.1", 53, kTcp, kTun, Who::Other, 0, kBlocked},
    {"DNS to a public resolver over the physical adapter", out4, "192.168.1.20", 50000, "8.8.8.8", 53, kUdp, kWire, Who::Other, 0, kBlocked},
    {"DNS to the router over the physical adapter", out4, "192.168.1.20", 50000, "192.168.1.1", 53, kUdp, kWire, Who::Other, 0, kBlocked},
    {"IPv6 DNS to a public resolver over the tunnel", out6, "fd00::2", 50000, "2001:4860:4860::8888", 53, kUdp, kTun, Who::Other, 0, kBlocked},
    {"IPv6 DNS to a public resolver over the physical adapter", out6, "2001:db8:1::20", 50000, "2606:4700::1111", 53, kTcp, kWire, Who::Other, 0, kBlocked},
    {"DNS to the listed server over the tunnel (UDP)", out4, "10.8.0.2", 50000, "10.8.0.1", 53, kUdp, kTun, Who::Other, 0, kPermitted},
    {"DNS to the listed server over the tunnel (TCP)", out4, "10.8.0.2", 50000, "10.8.0.1", 53, kTcp, kTun, Who::Other, 0, kPermitted},
    {"IPv6 DNS to the listed IPv6 server over the tunnel", out6, "fd00::2", 50000, "2001:db8::53", 53, kUdp, kTun, Who::Other, 0, Two},
    {"inbound DNS from a public resolver", in4, "10.8.0.2", 50000, "8.8.8.8", 53, kUdp, kTun, Who::Other, 0, kBlocked},
    // this program and others
    {"this program's backend connection on the physical adapter", out4, "192.168.1.20", 50100, "203.0.113.10", 443, kTcp, kWire, Who::Us, 0, kPermitted},
    {"this program's tunnel packets on the physical adapter", out4, "192.168.1.20", 51820, "203.0.113.10", 51820, kUdp, kWire, Who::Us, 0, kPermitted},
    {"this program over IPv6 on the physical adapter", out6, "2001:db8:1::20", 51820, "2001:db8:2::10", 51820, kUdp, kWire, Who::Us, 0, kPermitted},
    {"answers to this program on the physical adapter", in4, "192.168.1.20", 51820, "203.0.113.10", 51820, kUdp, kWire, Who::Us, 0, kPermitted},
    {"another program on the physical adapter", out4, "192.168.1.20", 50200, "93.184.216.34", 443, kTcp, kWire, Who::Other, 0, kBlocked},
    {"another program accepting on the physical adapter", in4, "192.168.1.20", 8080, "192.168.1.50", 50000, kTcp, kWire, Who::Other, 0, kBlocked},
    {"another program through the tunnel", out4, "10.8.0.2", 50200, "93.184.216.34", 443, kTcp, kTun, Who::Other, 0, kPermitted},
    {"another program over IPv6 through the tunnel", out6, "fd00::2", 50200, "2606:2800:220:1::1", 443, kTcp, kTun, Who::Other, 0, kPermitted},
    {"another program's IPv6 on the physical adapter", out6, "2001:db8:1::20", 50200, "2606:2800:220:1::1", 443, kTcp, kWire, Who::Other, 0, kBlocked},
    {"another program's IPv6 inbound on the physical adapter", in6, "2001:db8:1::20", 22, "2001:db8:9::9", 50000, kTcp, kWire, Who::Other, 0, kBlocked},
    {"another program's ICMPv6 echo on the physical adapter", out6, "2001:db8:1::20", 128, "2001:db8:9::9", 0, kIcmp6, kWire, Who::Other, 0, kBlocked},
    // loopback
    {"IPv4 loopback", out4, "127.0.0.1", 50300, "127.0.0.1", 8080, kTcp, 0x0018000000000000, Who::Other, kLoop, kPermitted},
    {"IPv4 loopback accepted", in4, "127.0.0.1", 8080, "127.0.0.1", 50300, kTcp, 0x0018000000000000, Who::Other, kLoop, kPermitted},
    {"IPv6 loopback", out6, "::1", 50300, "::1", 8080, kTcp, 0x0018000000000000, Who::Other, kLoop, kPermitted},
    {"IPv6 loopback accepted", in6, "::1", 8080, "::1", 50300, kTcp, 0x0018000000000000, Who::Other, kLoop, kPermitted},
    // DHCP
    {"DHCPv4 discovery", out4, "0.0.0.0", 68, "255.255.255.255", 67, kUdp, kWire, Who::Other, 0, kPermitted},
    {"DHCPv4 offer", in4, "192.168.1.20", 68, "192.168.1.1", 67, kUdp, kWire, Who::Other, 0, kPermitted},
    {"DHCPv4 unicast renewal on the physical adapter", out4, "192.168.1.20", 68, "192.168.1.1", 67, kUdp, kWire, Who::Other, 0, kBlocked},
    {"DHCPv4 unicast renewal through the tunnel", out4, "10.8.0.2", 68, "192.168.1.1", 67, kUdp, kTun, Who::Other, 0, kPermitted},
    {"DHCPv6 solicit", out6, "fe80::20", 546, "ff02::1:2", 547, kUdp, kWire, Who::Other, 0, kPermitted},
    {"DHCPv6 solicit to all servers", out6, "fe80::20", 546, "ff05::1:3", 547, kUdp, kWire, Who::Other, 0, kPermitted},
    {"DHCPv6 advertise", in6, "fe80::20", 546, "fe80::1", 547, kUdp, kWire, Who::Other, 0, kPermitted},
    {"DHCPv6 request from a global address", out6, "2001:db8:1::20", 546, "ff02::1:2", 547, kUdp, kWire, Who::Other, 0, kBlocked},
    // neighbour discovery (ICMP type in the local port, code in the remote)
    {"router solicitation to ff02::2", out6, "fe80::20", 133, "ff02::2", 0, kIcmp6, kWire, Who::Other, 0, kPermitted},
    {"router solicitation to another group", out6, "fe80::20", 133, "ff02::1", 0, kIcmp6, kWire, Who::Other, 0, kBlocked},
    {"router advertisement from a link-local address", in6, "fe80::20", 134, "fe80::1", 0, kIcmp6, kWire, Who::Other, 0, kPermitted},
    {"router advertisement from a global address", in6, "fe80::20", 134, "2001:db8:1::1", 0, kIcmp6, kWire, Who::Other, 0, kBlocked},
    {"neighbour solicitation", out6, "2001:db8:1::20", 135, "ff02::1:ff00:1", 0, kIcmp6, kWire, Who::Other, 0, kPermitted},
    {"neighbour advertisement", in6, "2001:db8:1::20", 136, "2001:db8:1::1", 0, kIcmp6, kWire, Who::Other, 0, kPermitted},
    {"redirect from a global address", in6, "2001:db8:1::20", 137, "2001:db8:1::1", 0, kIcmp6, kWire, Who::Other, 0, kBlocked},
};

// Turns a row into what the engine classifies. The caller passes ourApp in, so the executable's
// path is looked up once per test and not once per row.
wfp::Connection connection(const Row& r, const std::vector<uint8_t>& ourApp) {
  wfp::Connection c;
  c.layer = r.layer;
  c.localAddress = ip(r.local);
  c.remoteAddress = ip(r.remote);
  c.localPort = r.lport;
  c.remotePort = r.rport;
  c.protocol = r.proto;
  c.interfaceLuid = r.luid;
  // The other program only needs a path that differs from the test executable's. As user and
  // groups are the same for both, the application identifier is all that tells the two apart.
  c.appId = r.who == Who::Us ? ourApp : wfp::appIdForPath("/usr/lib/firefox/firefox");
  c.user = wfp::userSid();  // every program here runs as the same user
  c.groups = wfp::userGroups();
  c.flags = r.flags;
  return c;
}

const char* name(Action a) { return a == Action::Permit ? "permitted" : "blocked"; }

using LeakMatrix = EngineTest;

// For each DNS list the whole table is classified twice: with the kill switch on, against
// permittedWith, and after it is turned off, when no rule may decide a row.
TEST_F(LeakMatrix, NoLeaksWithEitherDnsList) {
  const std::vector<uint8_t> ourApp = thisExecutableAppId();
  // The position in this vector is the bit number tested in permittedWith, so the order must match
  // the enum: IPv4 server alone first, then IPv4 and IPv6.
  const std::vector<std::vector<std::vector<uint8_t>>> lists{{ip("10.8.0.1")}, {ip("10.8.0.1"), ip("2001:db8::53")}};
  for (int list = 0; list < 2; ++list) {
    SCOPED_TRACE(strf("DNS list %d", list + 1));
    ASSERT_TRUE(EnableFirewall(kTun, false, lists[list]));
    int leaks = 0;
    for (const Row& r : kMatrix) {
      auto d = wfp::classify(connection(r, ourApp));
      // A row marked Two has mask 2: for list 0, (2 >> 0) & 1 is 0 and the row must be blocked;
      // for list 1, (2 >> 1) & 1 is 1 and it must be permitted.
      Action want = (r.permittedWith >> list) & 1 ? Action::Permit : Action::Block;
      // Counts only the dangerous direction, traffic let through that should have been stopped. A
      // row blocked by mistake still fails the check below but is no leak.
      if (want == Action::Block && d.action == Action::Permit) ++leaks;
      // An empty filter means that no rule matched and the engine's default decided, so the
      // message tells a wrong rule from an absent one.
      EXPECT_EQ(d.action, want) << r.what << ": " << name(d.action) << " by " << (d.filter ? d.filterName : "default");
    }
    EXPECT_EQ(leaks, 0);
    // Turned off inside the loop, so that the second list is installed on its own and not beside
    // the rules of the first.
    DisableFirewall();
    // Off again: nothing is filtered.
    for (const Row& r : kMatrix) {
      auto d = wfp::classify(connection(r, ourApp));
      EXPECT_EQ(d.action, Action::Permit) << "after disable: " << r.what;
      // The permit alone would not prove much, since a permit filter left behind gives the same
      // action. Having no deciding filter shows that the default let the row through.
      EXPECT_FALSE(d.filter);
    }
  }
}

// With the second argument true nothing is blocked. This program's permits are still installed,
// which shows only in whether a filter decided the row.
TEST_F(LeakMatrix, UnrestrictedPermitsOnlyThisProgramByRule) {
  ASSERT_TRUE(EnableFirewall(kTun, true, {}));
  const std::vector<uint8_t> ourApp = thisExecutableAppId();
  for (const Row& r : kMatrix) {
    auto d = wfp::classify(connection(r, ourApp));
    EXPECT_EQ(d.action, Action::Permit) << r.what;
    // The backend connection row must be permitted by a filter, while the other program's row on
    // the same adapter must be permitted with none.
    EXPECT_EQ(d.filter.has_value(), r.who == Who::Us) << r.what;
  }
}

TEST_F(LeakMatrix, EmptyDnsListLeavesDnsToTheOtherRules) {
  ASSERT_TRUE(EnableFirewall(kTun, false, {}));
  const std::vector<uint8_t> ourApp = thisExecutableAppId();
  for (const Row& r : kMatrix) {
    // Only DNS rows matter here. An ICMPv6 row keeps its code in the remote port, so a 53 there
    // would not mean DNS.
    if (r.rport != 53 || r.proto == kIcmp6) continue;
    auto d = wfp::classify(connection(r, ourApp));
    // Without DNS rules, DNS goes wherever the adapter rules let it.
    Action want = r.luid == kTun ? Action::Permit : Action::Block;
    EXPECT_EQ(d.action, want) << r.what;
  }
}

}  // namespace
}  // namespace tv::test
