// The simulated engine's condition matching: every field the kill switch
// filters on, with every match type it uses, given one connection that must
// match and one that must not. The leak tests stand on this ground: a field
// compared with the wrong part of a connection, or a match type read too
// loosely or too strictly, would let them pass over a leaking rule set.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <functional>
#include <string>
#include <vector>

#include "firewall/helpers.h"
#include "firewall/ids.h"
#include "sim/base/control.h"
#include "sim/fixture.h"
#include "sim/security/security_model.h"
#include "sim/wfp/wfp_control.h"
#include "sim/wfp/wfp_engine.h"

namespace tv::test {
namespace {

using namespace tv::firewall;
namespace wfp = sim::wfp;

constexpr uint64_t kTun = 0x0083000005000000;   // IF_TYPE_TUNNEL (131), index 5
constexpr uint64_t kTunTwin = 0x0083000006000000;  // the same type, another adapter
constexpr uint64_t kWire = 0x0006000002000000;  // IF_TYPE_ETHERNET_CSMACD (6)
constexpr uint8_t kTcp = 6, kUdp = 17;
constexpr uint32_t kLoopback = FWP_CONDITION_FLAG_IS_LOOPBACK;  // 0x1
constexpr uint32_t kIpsecSecured = 0x2, kReauthorize = 0x4;     // FWP_CONDITION_FLAG_IS_*

wfp::Bytes ip(const char* text) {
  wfp::Bytes out(16);
  if (inet_pton(AF_INET6, text, out.data()) == 1) return out;
  out.resize(4);
  if (inet_pton(AF_INET, text, out.data()) == 1) return out;
  ADD_FAILURE() << "bad address " << text;
  return {};
}

wfp::Condition integer(const Guid& field, uint32_t type, uint64_t v, uint32_t match = FWP_MATCH_EQUAL) {
  return {field, match, {type, v, {}}};
}
wfp::Condition bytes(const Guid& field, uint32_t type, wfp::Bytes v) {
  return {field, FWP_MATCH_EQUAL, {type, 0, std::move(v)}};
}
wfp::Condition v4Mask(const Guid& field, const char* addr, const char* mask) {
  auto number = [](const wfp::Bytes& a) {
    return uint64_t{a[0]} << 24 | uint64_t{a[1]} << 16 | uint64_t{a[2]} << 8 | a[3];
  };
  return integer(field, FWP_V4_ADDR_MASK, number(ip(addr)) << 32 | number(ip(mask)));
}
wfp::Condition v6Prefix(const Guid& field, const char* addr, uint8_t length) {
  wfp::Bytes v = ip(addr);
  v.push_back(length);
  return bytes(field, FWP_V6_ADDR_MASK, std::move(v));
}

using Change = std::function<void(wfp::Connection&)>;

struct Row {
  std::string what;
  const Guid& layer;
  std::vector<wfp::Condition> conditions;
  Change matching, notMatching;  // each applied to the same neutral connection
};

// A connection that none of the rows' conditions describe, so that each row
// decides by the one thing it changes.
wfp::Connection neutral(const Guid& layer) {
  bool v4 = layer == FWPM_LAYER_ALE_AUTH_CONNECT_V4 || layer == FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4;
  wfp::Connection c;
  c.layer = layer;
  c.localAddress = ip(v4 ? "198.51.100.7" : "2001:db8:7::7");
  c.remoteAddress = ip(v4 ? "203.0.113.9" : "2001:db8:9::9");
  c.localPort = 40000;
  c.remotePort = 443;
  c.protocol = kTcp;
  c.interfaceLuid = kWire;
  c.appId = wfp::appIdForPath("C:\\Program Files\\Other\\other.exe");
  c.user = wfp::userSid();
  c.groups = wfp::userGroups();
  return c;
}

std::vector<Row> table(const wfp::Bytes& ourApp, const wfp::Bytes& userDescriptor) {
  const Guid& out4 = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
  const Guid& in4 = FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4;
  const Guid& out6 = FWPM_LAYER_ALE_AUTH_CONNECT_V6;
  const Guid& in6 = FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6;
  const wfp::Bytes otherUser = *sim::security::parseSid("S-1-5-21-1111111111-2222222222-3333333333-1001");
  return {
      {"application identifier (byte blob)", out4, {bytes(FWPM_CONDITION_ALE_APP_ID, FWP_BYTE_BLOB_TYPE, ourApp)},
       [=](auto& c) { c.appId = ourApp; },
       [=](auto& c) { c.appId = wfp::Bytes(ourApp.begin(), ourApp.end() - 2); }},  // without its terminator
      {"user (the local user's security descriptor)", in6,
       {bytes(FWPM_CONDITION_ALE_USER_ID, FWP_SECURITY_DESCRIPTOR_TYPE, userDescriptor)},
       [](auto&) {},  // the neutral connection is the local user's
       [=](auto& c) { c.user = otherUser; }},  // who shares the local user's groups
      {"flags, all set: exactly the flag asked", in4,
       {integer(FWPM_CONDITION_FLAGS, FWP_UINT32, kLoopback, FWP_MATCH_FLAGS_ALL_SET)},
       [](auto& c) { c.flags = kLoopback; },
       [](auto& c) { c.flags = 0; }},
      {"flags, all set: more flags than asked", out6,
       {integer(FWPM_CONDITION_FLAGS, FWP_UINT32, kLoopback, FWP_MATCH_FLAGS_ALL_SET)},
       [](auto& c) { c.flags = kLoopback | kReauthorize; },
       [](auto& c) { c.flags = kIpsecSecured | kReauthorize; }},
      {"flags, all set: two flags asked, one present", out4,
       {integer(FWPM_CONDITION_FLAGS, FWP_UINT32, kLoopback | kIpsecSecured, FWP_MATCH_FLAGS_ALL_SET)},
       [](auto& c) { c.flags = kLoopback | kIpsecSecured | kReauthorize; },
       [](auto& c) { c.flags = kLoopback | kReauthorize; }},
      {"local interface (the whole LUID)", out4, {integer(FWPM_CONDITION_IP_LOCAL_INTERFACE, FWP_UINT64, kTun)},
       [](auto& c) { c.interfaceLuid = kTun; },
       [](auto& c) { c.interfaceLuid = kTunTwin; }},  // only the interface type agrees
      {"interface type (the LUID's top 16 bits)", in4, {integer(FWPM_CONDITION_INTERFACE_TYPE, FWP_UINT32, 131)},
       [](auto& c) { c.interfaceLuid = kTunTwin; },
       [](auto& c) { c.interfaceLuid = 0x0000000000000083; }},  // 131 in the index, not the type
      {"IP protocol", in6, {integer(FWPM_CONDITION_IP_PROTOCOL, FWP_UINT8, kUdp)},
       [](auto& c) { c.protocol = kUdp; },
       [](auto& c) { c.protocol = kTcp; }},
      {"local port (and ICMP type)", out6, {integer(FWPM_CONDITION_IP_LOCAL_PORT, FWP_UINT16, 546)},
       [](auto& c) { c.localPort = 546; },
       [](auto& c) { c.remotePort = 546; }},  // the other end's port
      {"remote port (and ICMP code)", out4, {integer(FWPM_CONDITION_IP_REMOTE_PORT, FWP_UINT16, 53)},
       [](auto& c) { c.remotePort = 53; },
       [](auto& c) { c.localPort = 53; }},
      {"remote IPv4 address (32-bit number)", out4,
       {integer(FWPM_CONDITION_IP_REMOTE_ADDRESS, FWP_UINT32, 0x0A080001)},  // 10.8.0.1
       [](auto& c) { c.remoteAddress = ip("10.8.0.1"); },
       [](auto& c) { c.remoteAddress = ip("1.0.8.10"); }},  // the bytes the other way round
      {"local IPv4 address in a masked range", in4,
       {v4Mask(FWPM_CONDITION_IP_LOCAL_ADDRESS, "192.168.0.0", "255.255.0.0")},
       [](auto& c) { c.localAddress = ip("192.168.255.254"); },
       [](auto& c) { c.localAddress = ip("192.169.0.1"); }},
      {"remote IPv6 address (16 bytes)", out6,
       {bytes(FWPM_CONDITION_IP_REMOTE_ADDRESS, FWP_BYTE_ARRAY16_TYPE, ip("ff02::1:2"))},
       [](auto& c) { c.remoteAddress = ip("ff02::1:2"); },
       [](auto& c) { c.remoteAddress = ip("ff02::1:3"); }},
      {"local IPv6 address by prefix", out6, {v6Prefix(FWPM_CONDITION_IP_LOCAL_ADDRESS, "fe80::", 10)},
       [](auto& c) { c.localAddress = ip("febf:ffff::1"); },   // the last /10 address block
       [](auto& c) { c.localAddress = ip("fec0::1"); }},       // the first one past it
      {"remote IPv6 address by prefix", in6, {v6Prefix(FWPM_CONDITION_IP_REMOTE_ADDRESS, "fe80::", 10)},
       [](auto& c) { c.remoteAddress = ip("fe80::1"); },
       [](auto& c) { c.localAddress = ip("fe80::1"); }},  // the other end's address
      // How conditions combine: on one field they are alternatives, across
      // fields every one is required.
      {"two values of one field: either", out6,
       {bytes(FWPM_CONDITION_IP_REMOTE_ADDRESS, FWP_BYTE_ARRAY16_TYPE, ip("ff02::1:2")),
        bytes(FWPM_CONDITION_IP_REMOTE_ADDRESS, FWP_BYTE_ARRAY16_TYPE, ip("ff05::1:3"))},
       [](auto& c) { c.remoteAddress = ip("ff05::1:3"); },
       [](auto& c) { c.remoteAddress = ip("ff05::1:2"); }},
      {"two fields: both", out4,
       {integer(FWPM_CONDITION_IP_REMOTE_PORT, FWP_UINT16, 53), integer(FWPM_CONDITION_IP_PROTOCOL, FWP_UINT8, kUdp)},
       [](auto& c) { c.remotePort = 53;
         c.protocol = kUdp; },
       [](auto& c) { c.remotePort = 53; }},
  };
}

std::string decided(const wfp::Decision& d) {
  return d.action == wfp::Action::Block ? "blocked by \"" + d.filterName + "\"" : d.filter ? "permitted by a filter" : "permitted";
}

class Matching : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    wfp::reset();
    sim::control::setElevated(true);
  }
  void TearDown() override {
    wfp::reset();
    sim::control::setElevated(std::nullopt);
    SimTest::TearDown();
  }

  // Installs one blocking filter with these conditions at this layer.
  void install(const Guid& layer, std::vector<wfp::Condition> conditions) {
    uintptr_t session = 0;
    ASSERT_EQ(wfp::openEngine({}, &session), 0u);
    wfp::Sublayer sublayer{};
    sublayer.key = wfp::newGuid();
    sublayer.name = "matching";
    ASSERT_EQ(wfp::addSublayer(session, sublayer), 0u);
    wfp::Filter f{};
    f.name = "under test";
    f.layer = layer;
    f.sublayer = sublayer.key;
    f.weight = {FWP_UINT8, 8, {}};
    f.conditions = std::move(conditions);
    f.action = FWP_ACTION_BLOCK;
    ASSERT_EQ(wfp::addFilter(session, std::move(f), nullptr), 0u);
  }
};

TEST_F(Matching, EachFieldAndMatchTypeTheKillSwitchUses) {
  auto descriptor = getCurrentProcessSecurityDescriptor();
  ASSERT_TRUE(descriptor) << descriptor.error().text();
  const wfp::Bytes ourApp = wfp::appIdForPath("C:\\Program Files\\Tavrin\\tavrin.exe");
  for (const Row& row : table(ourApp, *descriptor)) {
    SCOPED_TRACE(row.what);
    wfp::reset();
    ASSERT_NO_FATAL_FAILURE(install(row.layer, row.conditions));
    wfp::Connection yes = neutral(row.layer), no = neutral(row.layer);
    row.matching(yes);
    row.notMatching(no);
    EXPECT_EQ(decided(wfp::classify(yes)), "blocked by \"under test\"") << "the connection the condition describes";
    EXPECT_EQ(decided(wfp::classify(no)), "permitted") << "a connection the condition does not describe";
  }
}

}  // namespace
}  // namespace tv::test
