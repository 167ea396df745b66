// What EnableFirewall installs, read back from the simulated engine.
#include <gtest/gtest.h>

#include "firewall/firewall.h"
#include "firewall/ids.h"
#include "firewall/types.h"
#include "fixture.h"
#include "sim/security/security_model.h"
#include "sys/format.h"

namespace tv::test {
namespace {

using namespace tv::firewall;
namespace wfp = sim::wfp;

// Switches the firewall on and off against a simulated filter engine and inspects the objects left
// in it. Conditions are turned into short texts, so a whole filter can be compared with a row of
// the expected table, in the order of installation. Whether the firewall is on is state that
// outlasts a call: a second enable is refused until DisableFirewall has run, so tests that enable
// twice switch it off in between. kTun reappears in the expected interface conditions.
constexpr uint64_t kTun = 0x0083000005000000;  // the tunnel adapter's LUID

// Shortens a layer to direction and IP version. An unknown layer becomes "?", which no expected
// row contains, so it shows up as a mismatch.
std::string layerName(const Guid& l) {
  if (l == FWPM_LAYER_ALE_AUTH_CONNECT_V4) return "out4";
  if (l == FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4) return "in4";
  if (l == FWPM_LAYER_ALE_AUTH_CONNECT_V6) return "out6";
  if (l == FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6) return "in6";
  return "?";
}

// The names are the left-hand sides of the condition texts in the expected table; a field missing
// here turns into "?" and fails the comparison.
std::string fieldName(const Guid& f) {
  if (f == FWPM_CONDITION_ALE_APP_ID) return "app";
  if (f == FWPM_CONDITION_ALE_USER_ID) return "user";
  if (f == FWPM_CONDITION_FLAGS) return "flags";
  if (f == FWPM_CONDITION_IP_LOCAL_INTERFACE) return "if";
  if (f == FWPM_CONDITION_IP_PROTOCOL) return "proto";
  if (f == FWPM_CONDITION_IP_LOCAL_ADDRESS) return "laddr";
  if (f == FWPM_CONDITION_IP_REMOTE_ADDRESS) return "raddr";
  if (f == FWPM_CONDITION_IP_LOCAL_PORT) return "lport";
  if (f == FWPM_CONDITION_IP_REMOTE_PORT) return "rport";
  return "?";
}

// One condition as "field=type:value"; FLAGS_ALL_SET shows as "&=".
std::string describe(const wfp::Condition& c) {
  // Match type 0 is plain equality. Any other type shows as "?=", so a condition with the right
  // value but the wrong comparison still differs.
  std::string s = fieldName(c.field) + (c.match == FWP_MATCH_FLAGS_ALL_SET ? "&=" : c.match == 0 ? "=" : "?=");
  const auto& v = c.value;
  // The type is part of the text because the engine distinguishes widths: protocol 6 as "u16:6"
  // must not pass for "u8:6".
  switch (v.type) {
    case FWP_UINT8: return s + strf("u8:%d", v.integer);
    case FWP_UINT16: return s + strf("u16:%d", v.integer);
    case FWP_UINT32: return s + strf("u32:%x", v.integer);
    case FWP_UINT64: return s + strf("u64:%x", v.integer);
    case FWP_BYTE_ARRAY16_TYPE: return s + "a16:" + ipText(v.bytes);
    // The value is 17 bytes: 16 for the address, then the prefix length.
    case FWP_V6_ADDR_MASK:
      return s + "v6mask:" + ipText(std::vector<uint8_t>(v.bytes.begin(), v.bytes.begin() + 16)) + "/" +
             std::to_string(v.bytes[16]);
    // Only the kind is shown for blobs and security descriptors, as their bytes depend on the
    // executable and the user; the rule set test checks the contents separately.
    case FWP_BYTE_BLOB_TYPE: return s + "blob";
    case FWP_SECURITY_DESCRIPTOR_TYPE: return s + "sd";
  }
  return s + "?";
}

struct Expected {
  const char* name;
  const char* layer;
  int weight;
  const char* action;
  // Compared as a raw number. The program's own four permits carry 8, the other rows 0.
  uint32_t flags;
  std::vector<std::string> conditions;
};

// The engine joins conditions on the same field with "or" and on different fields with "and". This
// therefore reads as port 53 over either UDP (17) or TCP (6).
const std::vector<std::string> kDnsBlock{"rport=u16:53", "proto=u8:17", "proto=u8:6"};
// Takes `a` by value, so shared lists such as kDnsBlock stay unchanged. The additions go at the
// end, which matters because conditions are compared in order.
std::vector<std::string> plus(std::vector<std::string> a, std::initializer_list<std::string> b) {
  a.insert(a.end(), b);
  return a;
}

// Within a sublayer the higher weight is evaluated first. A DNS query through the tunnel to a
// server not on the list meets the block at 14 before the tunnel's permit at 12, while a listed
// server is let through at 15. What no permit matches ends at the blocks with weight 0.
std::vector<Expected> fullRuleSet() {
  // Two different fields, so both must match: this program run by another user doesn't get the
  // permit.
  const std::vector<std::string> own{"app=blob", "user=sd"};
  // Tests that the loopback bit is set, whatever other flags the connection has.
  const std::vector<std::string> loop{"flags&=u32:1"};
  const std::vector<std::string> tun{strf("if=u64:%x", kTun)};
  // For ICMPv6 (protocol 58) the engine keeps the message type in the local port field and the
  // code in the remote port field. ndp(133, {}) gives proto 58, lport 133 and rport 0; `extra`
  // narrows the remote address where needed.
  auto ndp = [](int type, std::initializer_list<std::string> extra) {
    return plus({"proto=u8:58", strf("lport=u16:%d", type), "rport=u16:0"}, extra);
  };
  // The rows add up to 35: 4 for the program itself, 8 for DNS, 4 for loopback, 4 for the tunnel,
  // 4 for DHCP, 7 for NDP and 4 final blocks. Two raddr entries in one row are alternatives.
  return {
      {"Permit unrestricted outbound traffic for WireGuard service (IPv4)", "out4", 15, "permit", 8, own},
      {"Permit unrestricted inbound traffic for WireGuard service (IPv4)", "in4", 15, "permit", 8, own},
      {"Permit unrestricted outbound traffic for WireGuard service (IPv6)", "out6", 15, "permit", 8, own},
      {"Permit unrestricted inbound traffic for WireGuard service (IPv6)", "in6", 15, "permit", 8, own},
      {"Block DNS outbound (IPv4)", "out4", 14, "block", 0, kDnsBlock},
      {"Block DNS inbound (IPv4)", "in4", 14, "block", 0, kDnsBlock},
      {"Block DNS outbound (IPv6)", "out6", 14, "block", 0, kDnsBlock},
      {"Block DNS inbound (IPv6)", "in6", 14, "block", 0, kDnsBlock},
      {"Allow DNS outbound (IPv4)", "out4", 15, "permit", 0, plus(kDnsBlock, {"raddr=u32:a080001"})},
      {"Allow DNS inbound (IPv4)", "in4", 15, "permit", 0, plus(kDnsBlock, {"raddr=u32:a080001"})},
      {"Allow DNS outbound (IPv6)", "out6", 15, "permit", 0, plus(kDnsBlock, {"raddr=a16:2001:db8::53"})},
      {"Allow DNS inbound (IPv6)", "in6", 15, "permit", 0, plus(kDnsBlock, {"raddr=a16:2001:db8::53"})},
      {"Permit outbound on loopback (IPv4)", "out4", 13, "permit", 0, loop},
      {"Permit inbound on loopback (IPv4)", "in4", 13, "permit", 0, loop},
      {"Permit outbound on loopback (IPv6)", "out6", 13, "permit", 0, loop},
      {"Permit inbound on loopback (IPv6)", "in6", 13, "permit", 0, loop},
      {"Permit outbound IPv4 traffic on TUN", "out4", 12, "permit", 0, tun},
      {"Permit inbound IPv4 traffic on TUN", "in4", 12, "permit", 0, tun},
      {"Permit outbound IPv6 traffic on TUN", "out6", 12, "permit", 0, tun},
      {"Permit inbound IPv6 traffic on TUN", "in6", 12, "permit", 0, tun},
      {"Permit outbound DHCP request (IPv4)", "out4", 12, "permit", 0,
       {"proto=u8:17", "lport=u16:68", "rport=u16:67", "raddr=u32:ffffffff"}},
      {"Permit inbound DHCP response (IPv4)", "in4", 12, "permit", 0, {"proto=u8:17", "lport=u16:68", "rport=u16:67"}},
      {"Permit outbound DHCP request (IPv6)", "out6", 12, "permit", 0,
       {"proto=u8:17", "raddr=a16:ff02::1:2", "raddr=a16:ff05::1:3", "rport=u16:547", "laddr=v6mask:fe80::/10",
        "lport=u16:546"}},
      {"Permit inbound DHCP response (IPv6)", "in6", 12, "permit", 0,
       {"proto=u8:17", "raddr=v6mask:fe80::/10", "rport=u16:547", "laddr=v6mask:fe80::/10", "lport=u16:546"}},
      {"Permit NDP type 133", "out6", 12, "permit", 0, ndp(133, {"raddr=a16:ff02::2"})},
      {"Permit NDP type 134", "in6", 12, "permit", 0, ndp(134, {"raddr=v6mask:fe80::/10"})},
      {"Permit NDP type 135", "out6", 12, "permit", 0, ndp(135, {})},
      {"Permit NDP type 135", "in6", 12, "permit", 0, ndp(135, {})},
      {"Permit NDP type 136", "out6", 12, "permit", 0, ndp(136, {})},
      {"Permit NDP type 136", "in6", 12, "permit", 0, ndp(136, {})},
      {"Permit NDP type 137", "in6", 12, "permit", 0, ndp(137, {"raddr=v6mask:fe80::/10"})},
      {"Block all outbound (IPv4)", "out4", 0, "block", 0, {}},
      {"Block all inbound (IPv4)", "in4", 0, "block", 0, {}},
      {"Block all outbound (IPv6)", "out6", 0, "block", 0, {}},
      {"Block all inbound (IPv6)", "in6", 0, "block", 0, {}},
  };
}

using FirewallEnable = EngineTest;

TEST_F(FirewallEnable, InstallsTheWholeRuleSetInOrder) {
  // One address of each family, so that both pairs of allow filters are installed.
  std::vector<std::vector<uint8_t>> dns{ip("10.8.0.1"), ip("2001:db8::53")};
  ASSERT_TRUE(EnableFirewall(kTun, false, dns));
  auto o = wfp::objects();

  ASSERT_EQ(o.providers.size(), 1u);
  EXPECT_EQ(o.providers[0].name, "WireGuard");
  EXPECT_EQ(o.providers[0].description, "WireGuard provider");
  EXPECT_EQ(o.providers[0].flags, 0u);
  ASSERT_EQ(o.sublayers.size(), 1u);
  const auto& sl = o.sublayers[0];
  EXPECT_EQ(sl.name, "WireGuard filters");
  EXPECT_EQ(sl.description, "Permissive and blocking filters");
  // The largest value a 16-bit weight can hold, which puts this sublayer ahead of those with lower
  // weights.
  EXPECT_EQ(sl.weight, 0xFFFF);
  ASSERT_TRUE(sl.provider);
  EXPECT_TRUE(*sl.provider == o.providers[0].key);
  // The session has to stay open after the call returns, because the rules go away with it.
  EXPECT_EQ(wfp::openSessions(), 1u);

  auto want = fullRuleSet();
  // Stops the test on a difference, since the loop below uses one index for both lists.
  ASSERT_EQ(o.filters.size(), want.size());
  // The literal guards the table itself: a row lost from both the table and the firewall would
  // satisfy the comparison above.
  ASSERT_EQ(o.filters.size(), 35u);
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& f = o.filters[i];
    const auto& w = want[i];
    SCOPED_TRACE(strf("filter %d %q", i + 1, w.name));
    EXPECT_EQ(f.name, w.name);
    EXPECT_EQ(f.description, "");
    EXPECT_EQ(layerName(f.layer), w.layer);
    // A weight of type UINT8 selects one of the ranges 0 to 15, so 15 is the top and not an
    // arbitrary number.
    EXPECT_EQ(f.weight.type, FWP_UINT8);
    EXPECT_EQ(f.weight.integer, static_cast<uint64_t>(w.weight));
    EXPECT_EQ(f.action, std::string(w.action) == "permit" ? FWP_ACTION_PERMIT : FWP_ACTION_BLOCK);
    EXPECT_EQ(f.flags, w.flags);
    ASSERT_TRUE(f.provider);
    EXPECT_TRUE(*f.provider == o.providers[0].key);
    EXPECT_TRUE(f.sublayer == sl.key);
    std::vector<std::string> got;
    for (const auto& c : f.conditions) got.push_back(describe(c));
    EXPECT_EQ(got, w.conditions);
  }

  // The program's own permits name this executable and its user.
  const auto& own = o.filters[0].conditions;
  // The indexes follow the order of `own` in the table: the application first, then the user.
  EXPECT_EQ(own[0].value.bytes, thisExecutableAppId());
  // Asks whether access is granted instead of comparing descriptor bytes. The refusal for a
  // different SID shows that the descriptor isn't simply open to everyone.
  EXPECT_TRUE(sim::security::grants(own[1].value.bytes, wfp::userSid(), {}, FWP_ACTRL_MATCH_FILTER));
  EXPECT_FALSE(sim::security::grants(own[1].value.bytes, *sim::security::parseSid("S-1-5-21-1-2-3-1001"), {},
                                     FWP_ACTRL_MATCH_FILTER));
}

TEST_F(FirewallEnable, FilterCountsByDnsList) {
  struct Case {
    const char* name;
    std::vector<std::string> dns;
    bool unrestricted;
    size_t filters;
    std::vector<std::string> dnsFilters;  // names of the allow filters
  };
  // Without DNS servers the 8 DNS filters are absent: 35 - 8 = 27. Any server adds the 4 blocks,
  // and each family present adds 2 permits, giving 33 or 35. Unrestricted mode keeps just the
  // program's own 4 permits, whatever the list says.
  const Case cases[] = {
      {"empty list", {}, false, 27, {}},
      {"IPv4 only", {"10.8.0.1"}, false, 33, {"Allow DNS outbound (IPv4)", "Allow DNS inbound (IPv4)"}},
      {"IPv4-mapped", {"::ffff:10.8.0.1"}, false, 33, {"Allow DNS outbound (IPv4)", "Allow DNS inbound (IPv4)"}},
      {"IPv6 only", {"2001:db8::53"}, false, 33, {"Allow DNS outbound (IPv6)", "Allow DNS inbound (IPv6)"}},
      {"both", {"10.8.0.1", "2001:db8::53"}, false, 35,
       {"Allow DNS outbound (IPv4)", "Allow DNS inbound (IPv4)", "Allow DNS outbound (IPv6)", "Allow DNS inbound (IPv6)"}},
      {"unrestricted", {"10.8.0.1"}, true, 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<uint8_t>> dns;
    for (auto& d : c.dns) dns.push_back(ip(d));
    ASSERT_TRUE(EnableFirewall(kTun, c.unrestricted, dns));
    auto o = wfp::objects();
    EXPECT_EQ(o.providers.size(), 1u);
    EXPECT_EQ(o.sublayers.size(), 1u);
    EXPECT_EQ(o.filters.size(), c.filters);
    std::vector<std::string> allow;
    size_t blocks = 0;
    for (auto& f : o.filters) {
      if (f.name.starts_with("Allow DNS")) allow.push_back(f.name);
      if (f.name.starts_with("Block DNS")) ++blocks;
      if (f.name == "Allow DNS outbound (IPv4)") {
        // The three conditions of kDnsBlock come first, so the server's address is at index 3.
        ASSERT_EQ(f.conditions.size(), 4u);
        EXPECT_EQ(f.conditions[3].value.type, FWP_UINT32);
        EXPECT_EQ(f.conditions[3].value.integer, 0x0A080001u);
      }
    }
    EXPECT_EQ(allow, c.dnsFilters);
    EXPECT_EQ(blocks, c.dns.empty() || c.unrestricted ? 0u : 4u);
    if (c.unrestricted) {
      for (auto& f : o.filters) EXPECT_TRUE(f.name.starts_with("Permit unrestricted")) << f.name;
    }
    // Needed in each round, or the next EnableFirewall would be refused.
    DisableFirewall();
    EXPECT_TRUE(wfp::objects().filters.empty());
  }
}

TEST_F(FirewallEnable, SecondEnableIsRefusedAndChangesNothing) {
  std::vector<std::vector<uint8_t>> dns{ip("10.8.0.1")};
  ASSERT_TRUE(EnableFirewall(kTun, false, dns));
  auto before = wfp::objects();
  // Every argument differs from the first call. Had it replaced the rules, 4 filters would remain
  // instead of 33, and the provider's key would probably have changed.
  auto again = EnableFirewall(kTun + 1, true, {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "The firewall has already been enabled");
  auto after = wfp::objects();
  EXPECT_EQ(after.filters.size(), before.filters.size());
  EXPECT_TRUE(after.providers[0].key == before.providers[0].key);
  // The refused call must not leave a second session open.
  EXPECT_EQ(wfp::openSessions(), 1u);
}

TEST_F(FirewallEnable, DisableRemovesEverythingAndEnableUsesNewKeys) {
  std::vector<std::vector<uint8_t>> dns{ip("10.8.0.1")};
  ASSERT_TRUE(EnableFirewall(kTun, false, dns));
  auto first = wfp::objects();
  DisableFirewall();
  auto gone = wfp::objects();
  EXPECT_TRUE(gone.providers.empty() && gone.sublayers.empty() && gone.filters.empty());
  EXPECT_EQ(wfp::openSessions(), 0u);
  DisableFirewall();  // while off: nothing happens

  ASSERT_TRUE(EnableFirewall(kTun, false, dns));
  auto second = wfp::objects();
  EXPECT_EQ(second.filters.size(), first.filters.size());
  // Keys are made anew for each enable, so nothing may rely on them staying the same from one
  // activation to the next.
  EXPECT_FALSE(second.providers[0].key == first.providers[0].key);
  EXPECT_FALSE(second.sublayers[0].key == first.sublayers[0].key);
  EXPECT_FALSE(second.providers[0].key == second.sublayers[0].key);
}

TEST_F(FirewallEnable, TheEndOfTheProcessTakesTheRulesAlong) {
  ASSERT_TRUE(EnableFirewall(kTun, false, {}));
  // Clears the engine's side only; the firewall code still believes it is on. That is why
  // DisableFirewall has to run before the last enable can succeed.
  wfp::endProcess();
  auto o = wfp::objects();
  EXPECT_TRUE(o.providers.empty() && o.sublayers.empty() && o.filters.empty());
  DisableFirewall();  // the stale handle's close fails and is ignored
  EXPECT_TRUE(EnableFirewall(kTun, false, {}));
}

TEST_F(FirewallEnable, AServiceSidIsTheTrusteeWhenPresent) {
  const char* service = "S-1-5-80-1111-2222-3333-4444-5555";
  // The three groups that don't qualify come before the real one, so code that simply took the
  // first group would fail.
  wfp::addTokenGroup("S-1-5-80-1-2", 14);          // too few sub-authorities
  wfp::addTokenGroup("S-1-5-81-1-2-3-4-5", 14);    // not a service SID
  wfp::addTokenGroup("S-1-5-80-9-9-9-9-9", 7);     // other attributes
  wfp::addTokenGroup(service, 14);
  ASSERT_TRUE(EnableFirewall(kTun, true, {}));
  // `auto` makes a copy here, which is needed because the object list is a temporary that ends
  // with this statement. Index 1 is the user condition of the first permit.
  const auto sd = wfp::objects().filters[0].conditions[1].value.bytes;
  auto serviceSid = *sim::security::parseSid(service);
  std::vector<sim::security::Sid> serviceGroup{serviceSid}, otherGroup{*sim::security::parseSid("S-1-5-80-9-9-9-9-9")};
  // An empty user SID leaves the group as the only possible reason for access. The next two checks
  // show that the service replaces the user as trustee, and that a service group with other
  // attributes gets nothing.
  EXPECT_TRUE(sim::security::grants(sd, {}, serviceGroup, FWP_ACTRL_MATCH_FILTER));
  EXPECT_FALSE(sim::security::grants(sd, wfp::userSid(), {}, FWP_ACTRL_MATCH_FILTER));
  EXPECT_FALSE(sim::security::grants(sd, {}, otherGroup, FWP_ACTRL_MATCH_FILTER));
}

}  // namespace
}  // namespace tv::test
