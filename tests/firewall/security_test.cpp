// The descriptor the program's own permits carry, built through the
// simulated advapi32.
#include <gtest/gtest.h>

#include <cstring>

#include "firewall/helpers.h"
#include "firewall/ids.h"
#include "firewall/security_types.h"
#include "fixture.h"
#include "sim/base/control.h"
#include "sim/security/security_model.h"
#include "sys/seam.h"
#include "sys/winerror.h"

namespace tv::test {
namespace {

using namespace tv::firewall;
namespace wfp = sim::wfp;

using SecurityDescriptor = EngineTest;

// Reads the descriptor by hand, header, access list, entry and SID in turn, and then asks the
// security model who is granted what.
TEST_F(SecurityDescriptor, GrantsMatchFilterToTheUserOnly) {
  size_t before = sim::control::liveAllocations();
  auto sd = getCurrentProcessSecurityDescriptor();
  ASSERT_TRUE(sd);
  EXPECT_EQ(sim::control::liveAllocations(), before) << "the access list was not given back";
  EXPECT_EQ(sim::control::openHandles(), 0u) << "the token was not closed";

  wtSecurityDescriptorRelative h;
  ASSERT_GE(sd->size(), sizeof h);
  // The structures are copied out because an offset into a byte vector need not be aligned for
  // them.
  std::memcpy(&h, sd->data(), sizeof h);
  EXPECT_EQ(h.Revision, 1);
  EXPECT_EQ(h.Control, SE_SELF_RELATIVE | SE_DACL_PRESENT);
  // In the self-relative form these fields are offsets from the start of the descriptor, and 0
  // means that the part is absent.
  EXPECT_EQ(h.Owner, 0u);
  ASSERT_NE(h.Dacl, 0u);
  wtAcl acl;
  std::memcpy(&acl, sd->data() + h.Dacl, sizeof acl);
  EXPECT_EQ(acl.AceCount, 1);
  wtAccessAce ace;
  std::memcpy(&ace, sd->data() + h.Dacl + sizeof acl, sizeof ace);
  EXPECT_EQ(ace.Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(ace.Mask, FWP_ACTRL_MATCH_FILTER);
  // The SID lies directly behind the entry's fixed part and gives its own length, from which
  // sidSize finds its end.
  const uint8_t* sid = sd->data() + h.Dacl + sizeof acl + sizeof ace;
  EXPECT_EQ(std::vector<uint8_t>(sid, sid + sim::security::sidSize(sid)), wfp::userSid());

  auto length = reinterpret_cast<uint32_t (*)(const void*)>(*sys::resolve("advapi32.dll", "GetSecurityDescriptorLength"));
  // The vector must be exactly as long as the descriptor it holds, with no slack at the end.
  EXPECT_EQ(length(sd->data()), sd->size());

  auto user = wfp::userSid();
  EXPECT_TRUE(sim::security::grants(*sd, user, {}, FWP_ACTRL_MATCH_FILTER));
  // Access is granted only if the entry allows each bit asked for; the extra 2 is not in its mask.
  EXPECT_FALSE(sim::security::grants(*sd, user, {}, FWP_ACTRL_MATCH_FILTER | 2)) << "only the one right";
  // Asks as Everyone with the user's groups: sharing the groups is not enough, since the entry
  // names the user alone.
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
  // The longer ones sit just past a limit: 4294967296 is 2^32, one more than a 32-bit
  // sub-authority can hold, and the last has 16 sub-authorities where a SID may have 15.
  for (const char* bad : {"", "S-1-", "S-2-5", "S-1-5-", "S-1-5-x", "S-1-5-4294967296", "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16"})
    EXPECT_FALSE(sim::security::parseSid(bad)) << bad;
}

TEST_F(SecurityDescriptor, TokenFailuresAreWrapped) {
  // Kept so that the real call can be put back.
  void* original = *sys::resolve("advapi32.dll", "GetTokenInformation");
  sys::replaceProc("advapi32.dll", "GetTokenInformation",
                   reinterpret_cast<void*>(+[](void*, uint32_t, void*, uint32_t, uint32_t*) -> int32_t {
                     auto set = reinterpret_cast<void (*)(uint32_t)>(*sys::resolve("kernel32.dll", "SetLastError"));
                     set(ERROR_ACCESS_DENIED);
                     // Zero is this call's sign of failure, and the reason is in the last error,
                     // set just before.
                     return 0;
                   }));
  auto sd = getCurrentProcessSecurityDescriptor();
  sys::replaceProc("advapi32.dll", "GetTokenInformation", original);
  ASSERT_FALSE(sd);
  EXPECT_TRUE(sd.error().is(ERROR_ACCESS_DENIED));
  EXPECT_EQ(sd.error().text().rfind("Firewall error at security.cpp:", 0), 0u) << sd.error().text();
  EXPECT_EQ(sim::control::openHandles(), 0u) << "the token is closed on the way out";
}

// F is a plain function type, such as uint32_t(), and must match the real signature, as the cast
// checks nothing. The result of resolve is used unchecked, so the name must exist.
template <class F>
F* proc(const char* lib, const char* name) {
  return reinterpret_cast<F*>(*sys::resolve(lib, name));
}

uint32_t lastError() { return proc<uint32_t()>("kernel32.dll", "GetLastError")(); }

// Follows a descriptor through the calls in the order they depend on each other: entries to access
// list, list into an absolute descriptor, and that into one self-relative block.
TEST_F(SecurityDescriptor, AdvapiBuildsDescriptorsAsWindowsDoes) {
  auto setEntries = proc<uint32_t(uint32_t, wtExplicitAccessW*, wtAcl*, wtAcl**)>("advapi32.dll", "SetEntriesInAclW");
  auto init = proc<int32_t(wtSecurityDescriptor*, uint32_t)>("advapi32.dll", "InitializeSecurityDescriptor");
  auto setDacl = proc<int32_t(wtSecurityDescriptor*, int32_t, wtAcl*, int32_t)>("advapi32.dll", "SetSecurityDescriptorDacl");
  auto makeRelative = proc<int32_t(wtSecurityDescriptor*, void*, uint32_t*)>("advapi32.dll", "MakeSelfRelativeSD");
  auto localFree = proc<void*(void*)>("kernel32.dll", "LocalFree");

  auto user = wfp::userSid();
  auto everyone = *sim::security::parseSid("S-1-1-0");
  wtExplicitAccessW entries[2]{};
  // The grant is deliberately given before the denial, so that the check further down shows the
  // order of the finished list and not that of the input. With TRUSTEE_IS_SID the name field
  // carries a pointer to the SID, so both vectors must outlive the call.
  entries[0] = {FWP_ACTRL_MATCH_FILTER, GRANT_ACCESS, NO_INHERITANCE, {nullptr, 0, TRUSTEE_IS_SID, TRUSTEE_IS_GROUP,
                                                                       reinterpret_cast<char16_t*>(everyone.data())}};
  entries[1] = {FWP_ACTRL_MATCH_FILTER, DENY_ACCESS, NO_INHERITANCE, {nullptr, 0, TRUSTEE_IS_SID, TRUSTEE_IS_USER,
                                                                      reinterpret_cast<char16_t*>(user.data())}};
  wtAcl* acl = nullptr;
  // This call returns the error code itself, so 0 is success; the descriptor calls below return 0
  // for failure.
  ASSERT_EQ(setEntries(2, entries, nullptr, &acl), 0u);
  ASSERT_NE(acl, nullptr);
  EXPECT_EQ(acl->AceCount, 2);

  wtSecurityDescriptor sd;
  EXPECT_FALSE(init(&sd, 2)) << "unknown revision";
  ASSERT_TRUE(init(&sd, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(setDacl(&sd, 1, acl, 0));
  uint32_t size = 0;
  // With no buffer the call fails but writes the size it needs, which the next allocation uses.
  EXPECT_FALSE(makeRelative(&sd, nullptr, &size));
  EXPECT_EQ(lastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<uint8_t> rel(size);
  // A separate variable, so that size keeps the needed length whatever the refused call writes
  // back.
  uint32_t shortSize = size - 1;
  EXPECT_FALSE(makeRelative(&sd, rel.data(), &shortSize));
  ASSERT_TRUE(makeRelative(&sd, rel.data(), &size));
  // The absolute descriptor only points to the list, so it may be freed only once makeRelative has
  // copied it. LocalFree returns null on success.
  EXPECT_EQ(localFree(acl), nullptr);

  // Denials come first: the user is refused although Everyone is granted.
  auto groups = wfp::userGroups();
  EXPECT_FALSE(sim::security::grants(rel, user, groups, FWP_ACTRL_MATCH_FILTER));
  // The same groups with a user who is not denied get the right, so the refusal above comes from
  // the denial entry.
  EXPECT_TRUE(sim::security::grants(rel, *sim::security::parseSid("S-1-5-21-1-2-3-1001"), groups,
                                    FWP_ACTRL_MATCH_FILTER));
  // A present but null DACL grants everyone everything.
  wtSecurityDescriptor open;
  ASSERT_TRUE(init(&open, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(setDacl(&open, 1, nullptr, 0));
  // More room than this small descriptor needs; the call sets size to the length used, and the
  // vector is trimmed to it.
  size = 64;
  std::vector<uint8_t> openRel(size);
  ASSERT_TRUE(makeRelative(&open, openRel.data(), &size));
  openRel.resize(size);
  EXPECT_TRUE(sim::security::grants(openRel, user, {}, 0xFFFF));
}

TEST_F(SecurityDescriptor, ModuleFileNameIsCutOnAShortBuffer) {
  auto name = proc<uint32_t(void*, char16_t*, uint32_t)>("kernel32.dll", "GetModuleFileNameW");
  char16_t full[4096];
  uint32_t n = name(nullptr, full, 4096);
  // Makes sure that the path cannot fit in the four-unit buffer used below.
  ASSERT_GT(n, 4u);
  EXPECT_EQ(full[n], 0);
  char16_t shortBuf[4];
  // A cut path returns the buffer size, 4, and not the 3 characters stored before the terminator,
  // so a caller can tell that it was cut.
  EXPECT_EQ(name(nullptr, shortBuf, 4), 4u);
  EXPECT_EQ(lastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(shortBuf[3], 0);
  EXPECT_EQ(std::u16string(shortBuf), std::u16string(full, 3));
}

}  // namespace
}  // namespace tv::test
