// This program's identity as the filtering engine sees it: the application
// identifier of its executable and a descriptor that matches its user.
#include <cstring>

#include "firewall/helpers.h"
#include "firewall/ids.h"
#include "firewall/security_types.h"
#include "sys/lasterror.h"
#include "sys/seam.h"
#include "sys/winapi.h"
#include "sys/winerror.h"

namespace tv::firewall {
namespace {

// Two separate lookups produce the data here. One reads the executable's path and has the engine
// turn it into an identifier blob. The other picks a SID from the process token, grants it the
// filter-match right in a one-entry access list, attaches that list to an absolute descriptor and
// flattens the result into bytes. Windows functions are reached through the Proc objects below,
// and a failed step ends its lookup with an error result.
constexpr const char* kAdvapi = "advapi32.dll";
sys::Proc<uint32_t(void*, char16_t*, uint32_t)> kGetModuleFileNameW("kernel32.dll", "GetModuleFileNameW");
sys::Proc<void*(void*)> kLocalFree("kernel32.dll", "LocalFree");
sys::Proc<int32_t(void*)> kIsValidSid(kAdvapi, "IsValidSid");
sys::Proc<wtSidIdentifierAuthority*(void*)> kGetSidIdentifierAuthority(kAdvapi, "GetSidIdentifierAuthority");
sys::Proc<uint8_t*(void*)> kGetSidSubAuthorityCount(kAdvapi, "GetSidSubAuthorityCount");
sys::Proc<uint32_t*(void*, uint32_t)> kGetSidSubAuthority(kAdvapi, "GetSidSubAuthority");
sys::Proc<int32_t(uint32_t, void*, void*)> kCopySid(kAdvapi, "CopySid");
sys::Proc<uint32_t(uint32_t, wtExplicitAccessW*, wtAcl*, wtAcl**)> kSetEntriesInAclW(kAdvapi, "SetEntriesInAclW");
sys::Proc<int32_t(wtSecurityDescriptor*, uint32_t)> kInitializeSecurityDescriptor(kAdvapi,
                                                                                  "InitializeSecurityDescriptor");
sys::Proc<int32_t(wtSecurityDescriptor*, int32_t, wtAcl*, int32_t)> kSetSecurityDescriptorDacl(
    kAdvapi, "SetSecurityDescriptorDacl");
sys::Proc<int32_t(wtSecurityDescriptor*, void*, uint32_t*)> kMakeSelfRelativeSD(kAdvapi, "MakeSelfRelativeSD");

// Compared for equality with the whole attribute word, 0x2 | 0x4 | 0x8 = 0xE. A group with one
// more bit set, such as 0xF, does not match.
constexpr uint32_t kServiceGroupAttributes = SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED | SE_GROUP_OWNER;

// The full path of the running executable as UTF-16 with its terminator.
Result<std::u16string> modulePath() {
  auto le = sys::lastError();
  auto fn = kGetModuleFileNameW.get();
  std::u16string buf(260, u'\0');
  for (;;) {
    // Cleared before each try, because a stale ERROR_INSUFFICIENT_BUFFER would make a path that
    // fits look truncated.
    le.set(ERROR_SUCCESS);
    uint32_t n = fn(nullptr, buf.data(), static_cast<uint32_t>(buf.size()));
    uint32_t code = le.get();
    // Zero means failure; a missing code is replaced so that the error never carries the success
    // value.
    if (n == 0) return failSystem(code ? code : ERROR_INVALID_HANDLE);
    // The count leaves out the terminator, and a truncated path fills the buffer, so n equals its
    // size. A path of 30 units gives n = 30 and a string of 31.
    if (n < buf.size() && code != ERROR_INSUFFICIENT_BUFFER) {
      buf.resize(n + 1);  // keeps the terminator
      return buf;
    }
    // The size doubles from 260, so the eighth try, with 33280 units, is the last.
    if (buf.size() >= 32768) return failSystem(ERROR_INSUFFICIENT_BUFFER);
    buf.resize(buf.size() * 2);
  }
}

// Accepts S-1-5-80 followed by at least five more numbers. Validity is tested first because the
// later calls read inside the SID, and the count is tested before sub-authority 0 is read.
// S-1-5-18 has one sub-authority and fails at the count.
bool isServiceSid(void* sid) {
  if (!kIsValidSid(sid)) return false;
  const wtSidIdentifierAuthority* auth = kGetSidIdentifierAuthority(sid);
  if (std::memcmp(auth->Value, SECURITY_NT_AUTHORITY, 6) != 0) return false;
  if (*kGetSidSubAuthorityCount(sid) < 6) return false;
  return *kGetSidSubAuthority(sid, 0) == SECURITY_SERVICE_ID_BASE_RID;
}

struct Trustee {
  std::vector<uint64_t> sid;  // aligned storage of the SID
  uint32_t type;
};

// The service SID the process runs under, else a copy of its user's SID.
Result<Trustee> chooseTrustee() {
  auto token = sys::openProcessToken(sys::kTokenQuery);
  if (!token) return fail(wrapErr(token.error()));
  auto groups = sys::getTokenInformation(token->get(), sys::kTokenGroups);
  if (!groups) return fail(wrapErr(groups.error()));
  // The first matching group wins; the user's SID is looked up only when none matches.
  for (const wtSidAndAttributes& g : groups->groups()) {
    if (g.Attributes != kServiceGroupAttributes || !isServiceSid(g.Sid)) continue;
    size_t len = sidLength(*kGetSidSubAuthorityCount(g.Sid));
    // Rounds up to whole 8-byte words: six sub-authorities take 8 + 24 = 32 bytes, so 4 words.
    Trustee t{std::vector<uint64_t>((len + 7) / 8), TRUSTEE_IS_GROUP};
    // Copied because the group's SID lies in the token data held by `groups`, which is gone after
    // the return.
    std::memcpy(t.sid.data(), g.Sid, len);
    return t;
  }
  auto user = sys::getTokenInformation(token->get(), sys::kTokenUser);
  if (!user) return fail(wrapErr(user.error()));
  const wtTokenUser* record = user->as<wtTokenUser>();
  void* userSid = record ? record->User.Sid : nullptr;
  // Must come before the sub-authority count is read, since that read needs a valid SID.
  if (!userSid || !kIsValidSid(userSid)) return fail(wrapErr(Error::system(ERROR_INVALID_DATA)));
  size_t len = sidLength(*kGetSidSubAuthorityCount(userSid));
  Trustee t{std::vector<uint64_t>((len + 7) / 8), TRUSTEE_IS_USER};
  auto le = sys::lastError();
  if (!kCopySid(static_cast<uint32_t>(len), t.sid.data(), userSid)) return fail(wrapErr(Error::system(le.get())));
  return t;
}

// Frees the access list on every return path once p is set. It must not be copied, or the same
// block would be freed twice.
struct LocalMemory {
  void* p = nullptr;
  ~LocalMemory() {
    if (p) kLocalFree(p);
  }
};

}  // namespace

void EngineMemoryDeleter::operator()(wtFwpByteBlob* p) const {
  // The free function takes the pointer's address and clears it, so it works on a local copy.
  void* q = p;
  fwpmFreeMemory0(&q);
}

Result<AppID> getCurrentProcessAppID() {
  auto path = modulePath();
  if (!path) return fail(wrapErr(path.error()));
  wtFwpByteBlob* blob = nullptr;
  if (auto s = fwpmGetAppIdFromFileName0(path->c_str(), &blob); !s) return fail(wrapErr(s.error()));
  return AppID(blob);
}

Result<std::vector<uint8_t>> getCurrentProcessSecurityDescriptor() {
  auto trustee = chooseTrustee();
  // Passed on without wrapErr, since chooseTrustee has already wrapped it.
  if (!trustee) return fail(trustee.error());

  wtExplicitAccessW access{};
  access.grfAccessPermissions = FWP_ACTRL_MATCH_FILTER;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = trustee->type;
  // Points into the trustee's own storage, which must stay alive until the access list is built.
  access.Trustee.ptstrName = reinterpret_cast<char16_t*>(trustee->sid.data());
  LocalMemory acl;
  wtAcl* aclPtr = nullptr;
  // The null old list makes a new one with this single entry. The code is the return value here,
  // not the last error.
  if (uint32_t code = kSetEntriesInAclW(1, &access, nullptr, &aclPtr); code != 0)
    return fail(wrapErr(Error::system(code)));
  acl.p = aclPtr;

  auto le = sys::lastError();
  wtSecurityDescriptor sd{};
  if (!kInitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION)) return fail(wrapErr(Error::system(le.get())));
  // The 1 marks the list as present, the 0 as not defaulted. The descriptor only points to the
  // list, so `acl` must outlive both conversions below.
  if (!kSetSecurityDescriptorDacl(&sd, 1, aclPtr, 0)) return fail(wrapErr(Error::system(le.get())));
  uint32_t size = 0;
  // Asks for the size: without a buffer the call is expected to fail with
  // ERROR_INSUFFICIENT_BUFFER, so success counts as an error here.
  if (kMakeSelfRelativeSD(&sd, nullptr, &size) || le.get() != ERROR_INSUFFICIENT_BUFFER || size == 0)
    return fail(wrapErr(Error::system(le.get() ? le.get() : ERROR_INVALID_DATA)));
  std::vector<uint8_t> out(size);
  if (!kMakeSelfRelativeSD(&sd, out.data(), &size)) return fail(wrapErr(Error::system(le.get())));
  out.resize(size);
  return out;
}

}  // namespace tv::firewall
