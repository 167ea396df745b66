// The descriptor the program's own permits carry, built through the
// simulated advapi32.
#include <gtest/gtest.h>

#include <cstring>

#include "firewall/helpers.h"
#include "firewall/ids.h"
#include "firewall/security_types.h"
#include "fixture.h"
#include "sim/control.h"
#include "sim/security_model.h"
#include "sys/seam.h"
#include "sys/winerror.h"

namespace tv::test {
namespace {

using namespace tv::firewall;
namespace wfp = sim::wfp;

using SecurityDescriptor = EngineTest;

TEST_F(SecurityDescriptor, GrantsMatchFilterToTheUserOnly) {
  size_t before = sim::control::liveAllocations();
  auto sd = getCurrentProcessSecurityDescriptor();
  ASSERT_TRUE(sd);
  EXPECT_EQ(sim::control::liveAllocations(), before) << "the access list was not given back";
  EXPECT_EQ(sim::control::openHandles(), 0u) << "the token was not closed";

  wtSecurityDescriptorRelative h;
  ASSERT_GE(sd->size(), sizeof h);
  std::memcpy(&h, sd->data(), sizeof h);
  EXPECT_EQ(h.Revision, 1);
  EXPECT_EQ(h.Control, SE_SELF_RELATIVE | SE_DACL_PRESENT);
  EXPECT_EQ(h.Owner, 0u);
  ASSERT_NE(h.Dacl, 0u);
  wtAcl acl;
  std::memcpy(&acl, sd->data() + h.Dacl, sizeof acl);
  EXPECT_EQ(acl.AceCount, 1);
  wtAccessAce ace;
  std::memcpy(&ace, sd->data() + h.Dacl + sizeof acl, sizeof ace);
  EXPECT_EQ(ace.Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(ace.Mask, FWP_ACTRL_MATCH_FILTER);
  const uint8_t* sid = sd->data() + h.Dacl + sizeof acl + sizeof ace;
  EXPECT_EQ(std::vector<uint8_t>(sid, sid + sim::security::sidSize(sid)), wfp::userSid());

  auto length = reinterpret_cast<uint32_t (*)(const void*)>(*sys::resolve("advapi32.dll", "GetSecurityDescriptorLength"));
  EXPECT_EQ(length(sd->data()), sd->size());

  auto user = wfp::userSid();
  EXPECT_TRUE(sim::security::grants(*sd, user, {}, FWP_ACTRL_MATCH_FILTER));
  EXPECT_FALSE(sim::security::grants(*sd, user, {}, FWP_ACTRL_MATCH_FILTER | 2)) << "only the one right";
  EXPECT_FALSE(sim::security::grants(*sd, *sim::security::parseSid("S-1-1-0"), wfp::userGroups(),
                                     FWP_ACTRL_MATCH_FILTER));
  auto cut = *sd;
  cut.resize(cut.size() - 1);
  EXPECT_FALSE(sim::security::grants(cut, user, {}, FWP_ACTRL_MATCH_FILTER)) << "a malformed descriptor grants nothing";
}

TEST_F(SecurityDescriptor, SidTextRoundTrip) {
  for (const char* t : {"S-1-5-32-544", "S-1-1-0", "S-1-5-80-1-2-3-4-5", "S-1-5-21-3623811015-3361044348-30300820-1001"}) {
    auto s = sim::security::parseSid(t);
    ASSERT_TRUE(s) << t;
    EXPECT_EQ(sim::security::sidText(*s), t);
  }
  for (const char* bad : {"", "S-1-", "S-2-5", "S-1-5-", "S-1-5-x", "S-1-5-4294967296", "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16"})
    EXPECT_FALSE(sim::security::parseSid(bad)) << bad;
}

TEST_F(SecurityDescriptor, TokenFailuresAreWrapped) {
  void* original = *sys::resolve("advapi32.dll", "GetTokenInformation");
  sys::replaceProc("advapi32.dll", "GetTokenInformation",
                   reinterpret_cast<void*>(+[](void*, uint32_t, void*, uint32_t, uint32_t*) -> int32_t {
                     auto set = reinterpret_cast<void (*)(uint32_t)>(*sys::resolve("kernel32.dll", "SetLastError"));
                     set(ERROR_ACCESS_DENIED);
                     return 0;
                   }));
  auto sd = getCurrentProcessSecurityDescriptor();
  sys::replaceProc("advapi32.dll", "GetTokenInformation", original);
  ASSERT_FALSE(sd);
  EXPECT_TRUE(sd.error().is(ERROR_ACCESS_DENIED));
  EXPECT_EQ(sd.error().text().rfind("Firewall error at security.cpp:", 0), 0u) << sd.error().text();
  EXPECT_EQ(sim::control::openHandles(), 0u) << "the token is closed on the way out";
}

}  // namespace
}  // namespace tv::test
