// The parts of the firewall package that need no engine, and the failure
// to open one (under Wine the real fwpuclnt.dll has no engine).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "firewall/firewall.h"
#include "firewall/helpers.h"
#include "firewall/ids.h"
#include "firewall/rules.h"
#include "sys/format.h"
#include "sys/winerror.h"

#ifndef _WIN32
#include "sim/wfp/wfp_control.h"
#endif

namespace tv::firewall {
namespace {

// The search resumes one character after each hit, so overlapping matches would be counted as
// well.
int countOf(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t at = s.find(what); at != s.npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(WrapErr, SystemErrorsGainTheCallersLocationOnce) {
  Error sys = Error::system(ERROR_ACCESS_DENIED);
  // wrapErr takes its location from the place of the call, so this line must stay directly above
  // the call; anything put between the two makes the expected number wrong.
  int line = __LINE__ + 1;
  Error wrapped = wrapErr(sys);
  EXPECT_EQ(wrapped.text(), strf("Firewall error at pure_test.cpp:%d: %s", line, sys.text()));
  ASSERT_NE(wrapped.cause(), nullptr);
  EXPECT_EQ(wrapped.cause()->text(), sys.text());
  EXPECT_EQ(wrapped.systemCode(), ERROR_ACCESS_DENIED);

  // Passed up through further layers, the error is not wrapped again.
  Error again = wrapErr(wrapErr(wrapped));
  EXPECT_EQ(again.text(), wrapped.text());
  EXPECT_EQ(countOf(again.text(), "Firewall error at"), 1);
}

TEST(WrapErr, OtherErrorsAreReturnedAsTheyAre) {
  Error plain("The allow weight must be greater than the deny weight");
  EXPECT_EQ(wrapErr(plain).text(), plain.text());
  // The outer error is one made by errorf with a system error as its cause. Only an error that is
  // itself a system error gets a location, so this one comes back unchanged.
  Error wrappedSys = errorf("step: %w", Error::system(ERROR_NOT_FOUND));
  EXPECT_EQ(wrapErr(wrappedSys).text(), wrappedSys.text());
}

TEST(WrapErr, UnknownLocation) {
  Error sys = Error::system(ERROR_INVALID_PARAMETER);
  // A default-constructed source_location names no file or line, which stands for a caller whose
  // place is not known.
  Error wrapped = wrapErr(sys, std::source_location{});
  EXPECT_EQ(wrapped.text(), "Firewall error at unknown location: " + sys.text());
  EXPECT_EQ(wrapped.systemCode(), ERROR_INVALID_PARAMETER);
}

TEST(FilterWeight, IsARangeAsUint8) {
  // The value must pass through unchanged at both ends of the range 0 to 15 and inside it.
  for (uint8_t w : {0, 12, 15}) {
    wtFwpValue0 v = filterWeight(w);
    EXPECT_EQ(v._type, FWP_UINT8);
    EXPECT_EQ(v.value, w);
  }
}

TEST(DisplayData, ZeroTerminatedUtf16) {
  auto d = createWtFwpmDisplayData0("WireGuard filters", "");
  ASSERT_TRUE(d);
  auto raw = d->raw();
  EXPECT_EQ(std::u16string(raw.name), u"WireGuard filters");
  ASSERT_NE(raw.description, nullptr);  // empty, not null
  EXPECT_EQ(raw.description[0], 0);

  // The explicit lengths matter: built from the bare literal, the string would end at the zero and
  // hold nothing to refuse. One pair has the zero in the name, the other in the description.
  for (auto [name, desc] : {std::pair{std::string("a\0b", 3), std::string()}, {std::string("a"), std::string("\0", 1)}}) {
    auto bad = createWtFwpmDisplayData0(name, desc);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().is(ERROR_INVALID_PARAMETER));
  }
}

std::vector<uint8_t> bytes(std::initializer_list<int> b) { return std::vector<uint8_t>(b.begin(), b.end()); }

const std::vector<uint8_t> kV4 = bytes({10, 8, 0, 1});
const std::vector<uint8_t> kMapped = bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 8, 0, 1});
const std::vector<uint8_t> kV6 = bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x53});

TEST(DnsConditions, OneAddressConditionPerServerOfEachVersion) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> servers;
    size_t allow4, allow6;
  };
  // Each allow list starts with the three conditions that block also has, port, UDP and TCP, and
  // adds one per server of its version. Two IPv4 servers therefore give 3 + 2 = 5 for allow4 and
  // leave allow6 at 3.
  const Case cases[] = {
      {"empty", {}, 3, 3},
      {"IPv4 only", {kV4}, 4, 3},
      {"IPv4-mapped", {kMapped}, 4, 3},
      {"IPv4 and IPv6", {kV4, kV6}, 4, 4},
      {"IPv6 first", {kV6, kV4}, 4, 4},
      {"two IPv4", {kV4, bytes({1, 1, 1, 1})}, 5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = dnsConditions(c.servers);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->allow4.size(), c.allow4);
    EXPECT_EQ(d->allow6.size(), c.allow6);
    ASSERT_EQ(d->block.size(), 3u);
    EXPECT_TRUE(d->block[0].fieldKey == FWPM_CONDITION_IP_REMOTE_PORT);
    EXPECT_EQ(d->block[0].conditionValue._type, FWP_UINT16);
    EXPECT_EQ(d->block[0].conditionValue.value, 53u);
    // The two protocol conditions, UDP (17) and then TCP (6), are checked by position.
    for (int i : {1, 2}) {
      EXPECT_TRUE(d->block[i].fieldKey == FWPM_CONDITION_IP_PROTOCOL);
      EXPECT_EQ(d->block[i].conditionValue._type, FWP_UINT8);
    }
    EXPECT_EQ(d->block[1].conditionValue.value, 17u);
    EXPECT_EQ(d->block[2].conditionValue.value, 6u);
    // Starts behind the three shared conditions. For the empty list the size is 3 and the loop
    // does not run.
    for (size_t i = 3; i < d->allow4.size(); ++i) {
      EXPECT_TRUE(d->allow4[i].fieldKey == FWPM_CONDITION_IP_REMOTE_ADDRESS);
      EXPECT_EQ(d->allow4[i].conditionValue._type, FWP_UINT32);
    }
    for (size_t i = 3; i < d->allow6.size(); ++i) {
      EXPECT_TRUE(d->allow6[i].fieldKey == FWPM_CONDITION_IP_REMOTE_ADDRESS);
      EXPECT_EQ(d->allow6[i].conditionValue._type, FWP_BYTE_ARRAY16_TYPE);
    }
  }
}

// Mixes the versions to show that each allow list keeps the order of its own servers: kMapped
// lands at index 3 and kV4 at 4, though kV6 stands between them.
TEST(DnsConditions, ValuesOfBothForms) {
  std::vector<std::vector<uint8_t>> servers{kMapped, kV6, kV4};
  auto d = dnsConditions(servers);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->allow4.size(), 5u);
  // The first address byte is the most significant; mapped and plain agree.
  EXPECT_EQ(d->allow4[3].conditionValue.value, 0x0A080001u);
  EXPECT_EQ(d->allow4[4].conditionValue.value, 0x0A080001u);
  ASSERT_EQ(d->allow6.size(), 4u);
  // An IPv6 address does not fit in the value, which holds a pointer to the 16 bytes as an
  // integer, whereas an IPv4 address is stored in the value itself.
  auto* a = reinterpret_cast<const wtFwpByteArray16*>(static_cast<uintptr_t>(d->allow6[3].conditionValue.value));
  EXPECT_EQ(std::memcmp(a->byteArray16, kV6.data(), 16), 0);
  EXPECT_NE(static_cast<const void*>(a->byteArray16), static_cast<const void*>(kV6.data()));  // a copy of its own
}

TEST(DnsConditions, RefusesAddressesOfOtherLengths) {
  // Lengths 3, 0 and 17 are tried behind a good server, so a single bad entry has to refuse the
  // whole list and not merely be skipped.
  for (auto bad : {bytes({10, 8, 0}), bytes({}), std::vector<uint8_t>(17, 1)}) {
    std::vector<std::vector<uint8_t>> servers{kV4, bad};
    EXPECT_FALSE(dnsConditions(servers)) << bad.size();
  }
}

// Without an engine (Wine has none) the open fails as a system error
// wrapped with the location of the call, and the kill switch stays off.
TEST(Engine, FailureToOpenIsAWrappedSystemError) {
#ifndef _WIN32
  sim::wfp::reset();
  // One planned failure for each of the two opens below: the direct one and the one inside
  // EnableFirewall.
  sim::wfp::failCall("FwpmEngineOpen0", 1, 1764);
  sim::wfp::failCall("FwpmEngineOpen0", 2, 1764);
#endif
  auto s = createWfpSession();
  ASSERT_FALSE(s);
  // The location is where the engine is opened, in helpers.cpp, not this test's own call.
  EXPECT_EQ(s.error().text().rfind("Firewall error at helpers.cpp:", 0), 0u) << s.error().text();
  EXPECT_NE(s.error().systemCode(), 0u);
  ASSERT_NE(s.error().cause(), nullptr);
  EXPECT_EQ(s.error().cause()->text(), systemMessage(s.error().systemCode()));

  std::vector<std::vector<uint8_t>> dns{kV4};
  auto e = EnableFirewall(0x1234, false, dns);
  ASSERT_FALSE(e);
  // The error passes through more layers here than above, and must still carry a single location.
  EXPECT_EQ(countOf(e.error().text(), "Firewall error at"), 1) << e.error().text();
  // The refusal must come from the open itself and not from a kill switch believed to be on.
  EXPECT_EQ(e.error().text().find("already"), std::string::npos);
#ifndef _WIN32
  // These tests have no fixture to clean up after them, so the planned failures are cleared by
  // hand.
  sim::wfp::reset();
#endif
}

}  // namespace
}  // namespace tv::firewall
