// Every engine call of an enable can fail; each failure leaves nothing
// installed, no session and no engine memory, and a later enable works.
#include <gtest/gtest.h>

#include "firewall/firewall.h"
#include "firewall/helpers.h"
#include "firewall/ids.h"
#include "firewall/rules.h"
#include "fixture.h"
#include "sim/base/control.h"
#include "sys/format.h"
#include "sys/winerror.h"

namespace tv::test {
namespace {

using namespace tv::firewall;
namespace wfp = sim::wfp;

constexpr uint64_t kTun = 0x0083000005000000;

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
int countOf(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t at = s.find(what); at != s.npos; at = s.find(what, at + 1)) ++n;
  return n;
}

using FirewallFailure = EngineTest;

// Requires that no session is open at all, so a test that holds its own engine handle has to check
// the objects directly instead.
void expectNothingInstalled() {
  auto o = wfp::objects();
  EXPECT_TRUE(o.providers.empty());
  EXPECT_TRUE(o.sublayers.empty());
  EXPECT_TRUE(o.filters.empty());
  EXPECT_EQ(wfp::openSessions(), 0u);
  EXPECT_EQ(wfp::liveAllocations(), 0u);
}

// Takes the number of calls from one good enable, then repeats the enable once for each of those
// calls with exactly that call failing. With 35 filter adds, this procedure alone gives 35 runs.
TEST_F(FirewallFailure, AnyCallFailingLeavesNothingBehind) {
  std::vector<std::vector<uint8_t>> dns{ip("10.8.0.1"), ip("2001:db8::53")};
  // Count the calls of one good enable.
  ASSERT_TRUE(EnableFirewall(kTun, false, dns));
  DisableFirewall();
  const char* procs[] = {"FwpmEngineOpen0",  "FwpmTransactionBegin0",     "FwpmProviderAdd0",
                         "FwpmSubLayerAdd0", "FwpmGetAppIdFromFileName0", "FwpmFilterAdd0",
                         "FwpmTransactionCommit0"};
  std::map<std::string, unsigned> counts;
  for (const char* p : procs) counts[p] = wfp::callCount(p);
  // Guards the loop below, which would pass without doing anything if the counts were 0. The
  // number depends on the rules and on the DNS list, here one IPv4 and one IPv6 address; a change
  // to either means updating it here and at the end of the test.
  ASSERT_EQ(counts["FwpmFilterAdd0"], 35u);
  wfp::reset();

  constexpr uint32_t kCode = FWP_E_ALREADY_EXISTS;
  for (const char* p : procs) {
    for (unsigned n = 1; n <= counts[p]; ++n) {
      SCOPED_TRACE(strf("%s call %d", p, n));
      wfp::failCall(p, n, kCode);
      auto s = EnableFirewall(kTun, false, dns);
      ASSERT_FALSE(s);
      // The caller gets the code of the call that failed, even though clean-up ran after it.
      EXPECT_TRUE(s.error().is(kCode));
      // The prefix must appear once: an error handed up through several functions is not wrapped
      // again on the way.
      EXPECT_EQ(countOf(s.error().text(), "Firewall error at"), 1) << s.error().text();
      expectNothingInstalled();
      wfp::reset();
    }
  }
  ASSERT_TRUE(EnableFirewall(kTun, false, dns));
  EXPECT_EQ(wfp::objects().filters.size(), 35u);
}

TEST_F(FirewallFailure, AFailedAbortOrCloseChangesNothingForTheCaller) {
  // The 20th filter fails in the middle of the transaction, which brings on the abort that fails
  // next. The enable must add at least 20 filters with an empty DNS list for this to happen.
  wfp::failCall("FwpmFilterAdd0", 20, FWP_E_ALREADY_EXISTS);
  wfp::failCall("FwpmTransactionAbort0", 1, ERROR_INVALID_HANDLE);
  ASSERT_FALSE(EnableFirewall(kTun, false, {}));
  // The engine closed the session regardless: its transaction went with it.
  expectNothingInstalled();
  ASSERT_TRUE(EnableFirewall(kTun, false, {}));
  wfp::failCall("FwpmEngineClose0", 1, ERROR_INVALID_HANDLE);
  DisableFirewall();  // the handle is cleared all the same
  ASSERT_TRUE(EnableFirewall(kTun, false, {})) << "the kill switch should count as off";
}

TEST_F(FirewallFailure, TheErrorNamesTheFailingGroupsLine) {
  // Filter 23 is the first IPv6 DHCP filter (DNS list of both versions).
  std::vector<std::vector<uint8_t>> dns{ip("10.8.0.1"), ip("2001:db8::53")};
  wfp::failCall("FwpmFilterAdd0", 23, FWP_E_ALREADY_EXISTS);
  auto s = EnableFirewall(kTun, false, dns);
  ASSERT_FALSE(s);
  const std::string& t = s.error().text();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // line number follows the colon and is left out of the comparison.
  EXPECT_EQ(t.rfind("Firewall error at rules.cpp:", 0), 0u) << t;
  EXPECT_NE(t.find(": " + systemMessage(FWP_E_ALREADY_EXISTS)), std::string::npos) << t;
  // The line is that of the IPv6 DHCP request in its group.
  wfp::reset();
  wfp::failCall("FwpmFilterAdd0", 24, FWP_E_ALREADY_EXISTS);
  // The first text is held by reference, so the second result needs a variable of its own. Both
  // runs fail with the same code, which leaves the line number to tell the texts apart.
  auto s2 = EnableFirewall(kTun, false, dns);
  ASSERT_FALSE(s2);
  EXPECT_NE(s2.error().text(), t) << "the response filter is added on another line";
  expectNothingInstalled();
}

TEST_F(FirewallFailure, NotElevatedIsAccessDenied) {
  sim::control::setElevated(false);
  auto s = EnableFirewall(kTun, false, {});
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(ERROR_ACCESS_DENIED));
  // The error comes from helpers.cpp, not from rules.cpp as with the filter failures above.
  EXPECT_EQ(s.error().text().rfind("Firewall error at helpers.cpp:", 0), 0u) << s.error().text();
  expectNothingInstalled();
}

TEST_F(FirewallFailure, DnsWeightsMustLeaveRoomForTheAllowFilters) {
  auto engine = createWfpSession();
  ASSERT_TRUE(engine);
  std::vector<std::vector<uint8_t>> dns{ip("10.8.0.1")};
  // Covers equal weights as well as lower ones: 14 against 14 must be refused just like 13 against
  // 14.
  for (auto [allow, deny] : {std::pair<uint8_t, uint8_t>{14, 14}, {13, 14}, {0, 15}}) {
    // The failing body makes runTransaction abort, which also takes back the base objects. Without
    // that, the next pair would stop at registerBaseObjects with a duplicate and not reach the
    // weight check.
    auto s = runTransaction(*engine, [&](EngineHandle h) -> Status {
      auto base = registerBaseObjects(h);
      if (!base) return fail(base.error());
      return blockDNS(h, *base, dns, allow, deny);
    });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "The allow weight must be greater than the deny weight");
    EXPECT_TRUE(wfp::objects().filters.empty());
    EXPECT_TRUE(wfp::objects().providers.empty()) << "aborted with the body";
  }
  ASSERT_TRUE(fwpmEngineClose0(*engine));
}

TEST_F(FirewallFailure, MalformedDnsAddressFailsClosed) {
  // Three bytes are neither an IPv4 address (4) nor an IPv6 address (16). The valid entry before
  // it must not lead to a partial enable.
  std::vector<std::vector<uint8_t>> dns{ip("10.8.0.1"), {1, 2, 3}};
  auto s = EnableFirewall(kTun, false, dns);
  ASSERT_FALSE(s);
  expectNothingInstalled();
}

}  // namespace
}  // namespace tv::test
