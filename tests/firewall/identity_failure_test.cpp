// The program's own permits need its identity: the executable's path, the
// token's user and a descriptor built from it, and fresh GUIDs for the
// provider and sublayer. Each of those system calls can fail as Windows
// documents; the kill switch then stays off with nothing installed, and the
// token and every system block are given back.
#include <gtest/gtest.h>

#include "firewall/firewall.h"
#include "firewall/security_types.h"
#include "fixture.h"
#include "sim/base/control.h"
#include "sys/format.h"
#include "sys/guid.h"
#include "sys/lasterror.h"
#include "sys/seam.h"
#include "sys/winerror.h"

namespace tv::test {
namespace {

using namespace tv::firewall;
namespace wfp = sim::wfp;

constexpr uint64_t kTun = 0x0083000005000000;
constexpr uint32_t kUnknownRevision = 1305;       // ERROR_UNKNOWN_REVISION
constexpr uint32_t kInvalidSecurityDescr = 1338;  // ERROR_INVALID_SECURITY_DESCR
constexpr uint32_t kBadDescriptorFormat = 1361;   // ERROR_BAD_DESCRIPTOR_FORMAT
constexpr uint32_t kUuidNoAddress = 0x800706CB;   // HRESULT of RPC_S_UUID_NO_ADDRESS

// The code the refusing stand-ins report.
uint32_t refusal = 0;

// A call that reports failure by its zero result and the thread's last error.
template <class R, class... A>
R refuseWithLastError(A...) {
  sys::lastError().set(refusal);
  return R{};
}

// A call whose result is the error code itself.
template <class R, class... A>
R refuseWithCode(A...) {
  return static_cast<R>(refusal);
}

struct Case {
  const char* library;
  const char* proc;
  void* stand_in;
  uint32_t code;
};

template <class F>
void* addr(F* f) {
  return reinterpret_cast<void*>(f);
}

const Case kCases[] = {
    {"kernel32.dll", "GetModuleFileNameW", addr(&refuseWithLastError<uint32_t, void*, char16_t*, uint32_t>),
     ERROR_NOT_ENOUGH_MEMORY},
    {"ole32.dll", "CoCreateGuid", addr(&refuseWithCode<int32_t, Guid*>), kUuidNoAddress},
    {"advapi32.dll", "OpenProcessToken", addr(&refuseWithLastError<int32_t, void*, uint32_t, void**>),
     ERROR_ACCESS_DENIED},
    {"advapi32.dll", "CopySid", addr(&refuseWithLastError<int32_t, uint32_t, void*, void*>),
     ERROR_INSUFFICIENT_BUFFER},
    {"advapi32.dll", "SetEntriesInAclW",
     addr(&refuseWithCode<uint32_t, uint32_t, wtExplicitAccessW*, wtAcl*, wtAcl**>), ERROR_NOT_ENOUGH_MEMORY},
    {"advapi32.dll", "InitializeSecurityDescriptor",
     addr(&refuseWithLastError<int32_t, wtSecurityDescriptor*, uint32_t>), kUnknownRevision},
    {"advapi32.dll", "SetSecurityDescriptorDacl",
     addr(&refuseWithLastError<int32_t, wtSecurityDescriptor*, int32_t, wtAcl*, int32_t>), kInvalidSecurityDescr},
    {"advapi32.dll", "MakeSelfRelativeSD",
     addr(&refuseWithLastError<int32_t, wtSecurityDescriptor*, void*, uint32_t*>), kBadDescriptorFormat},
};

// Puts the stand-in in place for the life of the object.
class Replaced {
 public:
  explicit Replaced(const Case& c) : c_(c), original_(*sys::resolve(c.library, c.proc)) {
    refusal = c.code;
    sys::replaceProc(c.library, c.proc, c.stand_in);
  }
  ~Replaced() { sys::replaceProc(c_.library, c_.proc, original_); }

 private:
  const Case& c_;
  void* original_;
};

using FirewallIdentity = EngineTest;

TEST_F(FirewallIdentity, EachRefusedCallLeavesTheKillSwitchOffAndNothingHeld) {
  size_t handles = sim::control::openHandles();
  size_t blocks = sim::control::liveAllocations();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.proc);
    {
      Replaced refused(c);
      auto s = EnableFirewall(kTun, false, {});
      ASSERT_FALSE(s);
      EXPECT_TRUE(s.error().is(c.code)) << s.error().text();
      EXPECT_EQ(s.error().text().rfind("Firewall error at ", 0), 0u) << s.error().text();
      auto o = wfp::objects();
      EXPECT_TRUE(o.providers.empty());
      EXPECT_TRUE(o.sublayers.empty());
      EXPECT_TRUE(o.filters.empty());
      EXPECT_EQ(wfp::openSessions(), 0u);
      EXPECT_EQ(wfp::liveAllocations(), 0u) << "the application identifier was not given back";
      EXPECT_EQ(sim::control::openHandles(), handles) << "the token was not closed";
      EXPECT_EQ(sim::control::liveAllocations(), blocks) << "the access list was not given back";
    }
    // Once the call works again, so does the kill switch: nothing stale
    // stands in its way.
    ASSERT_TRUE(EnableFirewall(kTun, false, {}));
    DisableFirewall();
    wfp::reset();
  }
}

}  // namespace
}  // namespace tv::test
