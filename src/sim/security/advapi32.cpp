// advapi32.dll: the process token (elevation, user, groups), SIDs, access
// lists and security descriptors. Elevation is the effective user id 0
// (settable by tests); the user and groups come from the security model.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "firewall/security_types.h"
#include "sim/base/memory.h"
#include "sim/gate.h"
#include "sim/security/descriptor.h"
#include "sim/security/security_model.h"

#include "sim/base/handles.h"
#include "sim/base/host.h"
#include "sim/base/lasterror.h"
#include "sim/base/process_query.h"
#include "sim/libraries.h"
#include "sys/seam.h"
#include "sys/winapi_types.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

struct TokenObject : KernelObject {
  uint32_t access = 0;
  bool elevated = false;  // a token's elevation does not change
};

// This process's token, or that of a process opened with a query right.
int32_t openProcessToken(void* process, uint32_t access, void** token) {
  if (!token) {
    setLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *token = nullptr;
  auto elevation = elevationBehind(process);
  if (!elevation) {
    setLastError(elevation.error().systemCode());
    return 0;
  }
  auto t = std::make_shared<TokenObject>();
  t->access = access;
  t->elevated = *elevation;
  *token = addHandle(std::move(t));
  return 1;
}

using namespace tv::firewall;

constexpr uint32_t ERROR_UNKNOWN_REVISION = 1305;
constexpr uint32_t ERROR_INVALID_ACL = 1336;
constexpr uint32_t ERROR_INVALID_SID = 1337;
constexpr uint32_t ERROR_INVALID_SECURITY_DESCR = 1338;
constexpr uint32_t ERROR_BAD_DESCRIPTOR_FORMAT = 1361;

// Records that point into the caller's buffer: the fixed part first, the
// SIDs after it.
int32_t writeSidRecords(const std::vector<security::Group>& sids, size_t head, void* info, uint32_t length,
                        uint32_t* returned, wtSidAndAttributes* entries) {
  // The size needed goes out before the buffer is judged, so a call with a null or short buffer is
  // how the caller learns it. With head 16 and SIDs of 12 and 16 bytes, total is 44 and the SIDs
  // land at offsets 16 and 28.
  size_t total = head;
  for (auto& g : sids) total += g.sid.size();
  *returned = static_cast<uint32_t>(total);
  if (length < total || !info) {
    setLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  auto* base = static_cast<uint8_t*>(info);
  size_t off = head;
  for (size_t i = 0; i < sids.size(); ++i) {
    std::memcpy(base + off, sids[i].sid.data(), sids[i].sid.size());
    // Each record holds an absolute address inside info, so the result is good only while the
    // caller's buffer stays where it is; a bytewise copy elsewhere would still point here.
    wtSidAndAttributes e{base + off, sids[i].attributes};
    std::memcpy(reinterpret_cast<uint8_t*>(entries) + i * sizeof e, &e, sizeof e);
    off += sids[i].sid.size();
  }
  return 1;
}

int32_t writeTokenUser(void* info, uint32_t length, uint32_t* returned) {
  std::vector<security::Group> user{{security::userSid(), 0}};
  auto* rec = static_cast<wtTokenUser*>(info);
  // A null info makes the entries pointer null too; writeSidRecords returns on null info before it
  // touches entries.
  return writeSidRecords(user, sizeof(wtTokenUser), info, length, returned, rec ? &rec->User : nullptr);
}

int32_t writeTokenGroups(void* info, uint32_t length, uint32_t* returned) {
  auto groups = security::tokenGroups();
  // The head grows with the number of groups, since Groups is a trailing array and the SIDs start
  // after its last element.
  size_t head = offsetof(wtTokenGroups, Groups) + groups.size() * sizeof(wtSidAndAttributes);
  // writeSidRecords does the full size check later, so this write needs its own guard.
  if (length >= head && info) static_cast<wtTokenGroups*>(info)->GroupCount = static_cast<uint32_t>(groups.size());
  auto* rec = static_cast<wtTokenGroups*>(info);
  return writeSidRecords(groups, head, info, length, returned, rec ? rec->Groups : nullptr);
}

int32_t getTokenInformation(void* token, uint32_t infoClass, void* info, uint32_t length, uint32_t* returned) {
  auto t = lookupHandle<TokenObject>(token);
  if (!t) {
    setLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!(t->access & sys::kTokenQuery)) {
    setLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  // The cases below store through returned without testing it, which makes it required here even
  // when info is large enough.
  if (!returned) {
    setLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  switch (infoClass) {
    case sys::kTokenElevation: {
      *returned = sizeof(sys::TokenElevation);
      if (length < sizeof(sys::TokenElevation) || !info) {
        setLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      sys::TokenElevation e{t->elevated ? 1u : 0u};
      std::memcpy(info, &e, sizeof e);
      return 1;
    }
    case sys::kTokenUser:
      return writeTokenUser(info, length, returned);
    case sys::kTokenGroups:
      return writeTokenGroups(info, length, returned);
    default:
      setLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

// ---- SIDs --------------------------------------------------------------------

int32_t isValidSid(void* sid) { return security::validSid(sid) ? 1 : 0; }

// Like Windows, these trust the caller to pass a valid SID.
wtSidIdentifierAuthority* getSidIdentifierAuthority(void* sid) {
  // These accessors have no failure result, so the last error is cleared for callers that read it.
  // A SID is a revision byte, a count byte, six authority bytes from offset 2 and 32-bit
  // sub-authorities from offset 8.
  setLastError(ERROR_SUCCESS);
  return reinterpret_cast<wtSidIdentifierAuthority*>(static_cast<uint8_t*>(sid) + 2);
}

uint8_t* getSidSubAuthorityCount(void* sid) {
  setLastError(ERROR_SUCCESS);
  return static_cast<uint8_t*>(sid) + 1;
}

uint32_t* getSidSubAuthority(void* sid, uint32_t index) {
  setLastError(ERROR_SUCCESS);
  // Sub-authority 1 sits at 8 + 4 * 1 = 12. The caller keeps index below the SID's count.
  return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(sid) + 8 + 4 * index);
}

uint32_t getLengthSid(void* sid) { return security::validSid(sid) ? static_cast<uint32_t>(security::sidSize(sid)) : 0; }

int32_t copySid(uint32_t length, void* dest, void* src) {
  if (!security::validSid(src)) {
    setLastError(ERROR_INVALID_SID);
    return 0;
  }
  size_t n = security::sidSize(src);
  if (length < n || !dest) {
    setLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // memmove allows dest and src to overlap. The needed size is not reported on failure; callers
  // get it from getLengthSid.
  std::memmove(dest, src, n);
  return 1;
}

// ---- access lists and security descriptors ------------------------------------

using security::Ace;

// Explicit entries for SIDs only: a grant or a denial of rights, put before
// the entries of the list merged in (denials first, as Windows orders them).
uint32_t setEntriesInAclW(uint32_t count, wtExplicitAccessW* entries, wtAcl* oldAcl, wtAcl** newAcl) {
  if (!newAcl || (count && !entries)) return ERROR_INVALID_PARAMETER;
  *newAcl = nullptr;
  // A null oldAcl reads as an empty list, so the result then holds just the new entries. A list
  // that readAcl rejects stops the call before any entry is looked at.
  auto old = security::readAcl(reinterpret_cast<const uint8_t*>(oldAcl));
  if (!old) return ERROR_INVALID_ACL;
  std::vector<Ace> denies, grants;
  for (uint32_t i = 0; i < count; ++i) {
    const wtExplicitAccessW& e = entries[i];
    if (e.Trustee.TrusteeForm != TRUSTEE_IS_SID || e.Trustee.pMultipleTrustee) return ERROR_INVALID_PARAMETER;
    void* sid = e.Trustee.ptstrName;
    if (!security::validSid(sid)) return ERROR_INVALID_SID;
    Ace ace{0, static_cast<uint8_t>(e.grfInheritance & 0xFF), e.grfAccessPermissions, security::copySid(sid)};
    if (e.grfAccessMode == GRANT_ACCESS || e.grfAccessMode == 2 /* SET_ACCESS */) {
      ace.type = ACCESS_ALLOWED_ACE_TYPE;
      grants.push_back(std::move(ace));
    } else if (e.grfAccessMode == DENY_ACCESS) {
      ace.type = ACCESS_DENIED_ACE_TYPE;
      denies.push_back(std::move(ace));
    } else {
      return ERROR_INVALID_PARAMETER;
    }
  }
  // The old entries keep their own order. Entries grant A, deny B over an old list C, D give B, A,
  // C, D.
  std::vector<Ace> all = std::move(denies);
  all.insert(all.end(), grants.begin(), grants.end());
  all.insert(all.end(), old->begin(), old->end());
  size_t size = security::aclSize(all);
  // AclSize is a 16-bit field, so a longer list could not state its own size. One entry with a
  // 12-byte SID needs 8 + 8 + 12 = 28 bytes.
  if (size > 0xFFFF) return ERROR_INVALID_PARAMETER;
  // The block passes to the caller. Nothing can fail once it is allocated, so there is no path
  // that has to release it.
  auto* out = static_cast<uint8_t*>(allocate(Heap::Local, size));
  if (!out) return ERROR_NOT_ENOUGH_MEMORY;
  security::writeAcl(out, all);
  *newAcl = reinterpret_cast<wtAcl*>(out);
  return ERROR_SUCCESS;
}

int32_t initializeSecurityDescriptor(wtSecurityDescriptor* sd, uint32_t revision) {
  if (revision != SECURITY_DESCRIPTOR_REVISION) {
    setLastError(ERROR_UNKNOWN_REVISION);
    return 0;
  }
  *sd = wtSecurityDescriptor{};
  // setSecurityDescriptorDacl and makeSelfRelativeSD refuse a descriptor without this revision, so
  // this call has to come first.
  sd->Revision = SECURITY_DESCRIPTOR_REVISION;
  return 1;
}

int32_t setSecurityDescriptorDacl(wtSecurityDescriptor* sd, int32_t present, wtAcl* acl, int32_t defaulted) {
  if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION) {
    setLastError(ERROR_UNKNOWN_REVISION);
    return 0;
  }
  if (sd->Control & SE_SELF_RELATIVE) {
    setLastError(ERROR_INVALID_SECURITY_DESCR);
    return 0;
  }
  // Both bits are cleared first so that a second call replaces the first one's state instead of
  // adding to it.
  sd->Control &= ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED);
  if (present) sd->Control |= SE_DACL_PRESENT;
  if (present && defaulted) sd->Control |= SE_DACL_DEFAULTED;
  // Stores the pointer and copies nothing: the list must stay alive as long as the descriptor is
  // used. A null acl with present set makes a null DACL, which under Windows' rules lets everyone
  // in; without present, acl and defaulted are ignored.
  sd->Dacl = present ? acl : nullptr;
  return 1;
}

// An absent part counts as 0 bytes, which lets the callers add up all four without tests.
size_t partSize(const void* sid) { return sid ? security::sidSize(sid) : 0; }
size_t partSize(const wtAcl* acl) { return acl ? acl->AclSize : 0; }

// The parts follow the header in the order SACL, DACL, owner, group.
int32_t makeSelfRelativeSD(wtSecurityDescriptor* sd, void* out, uint32_t* length) {
  if (!sd || !length || sd->Revision != SECURITY_DESCRIPTOR_REVISION) {
    setLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (sd->Control & SE_SELF_RELATIVE) {
    setLastError(ERROR_BAD_DESCRIPTOR_FORMAT);
    return 0;
  }
  size_t total = sizeof(wtSecurityDescriptorRelative) + partSize(sd->Sacl) + partSize(sd->Dacl) +
                 partSize(sd->Owner) + partSize(sd->Group);
  if (*length < total || !out) {
    *length = static_cast<uint32_t>(total);
    setLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  auto* b = static_cast<uint8_t*>(out);
  wtSecurityDescriptorRelative h{sd->Revision, sd->Sbz1, static_cast<uint16_t>(sd->Control | SE_SELF_RELATIVE),
                                 0, 0, 0, 0};
  uint32_t off = sizeof h;
  auto put = [&](const void* part, size_t n, uint32_t& field) {
    // An absent part leaves its offset at 0, which is how the relative form marks it as missing.
    if (!part) return;
    std::memcpy(b + off, part, n);
    field = off;
    off += static_cast<uint32_t>(n);
  };
  // A 28-byte DACL and a 12-byte owner alone give Dacl 20, Owner 48 and a length of 60, with the
  // 20-byte header in front.
  put(sd->Sacl, partSize(sd->Sacl), h.Sacl);
  put(sd->Dacl, partSize(sd->Dacl), h.Dacl);
  put(sd->Owner, partSize(sd->Owner), h.Owner);
  put(sd->Group, partSize(sd->Group), h.Group);
  // The header goes in last because put fills in its offsets.
  std::memcpy(b, &h, sizeof h);
  *length = off;
  return 1;
}

uint32_t getSecurityDescriptorLength(const void* sd) {
  auto* b = static_cast<const uint8_t*>(sd);
  wtSecurityDescriptorRelative r;
  // Control has the same place in both forms, so the header can be read as relative before the
  // form is known.
  std::memcpy(&r, b, sizeof r);
  if (!(r.Control & SE_SELF_RELATIVE)) {
    auto* a = static_cast<const wtSecurityDescriptor*>(sd);
    return static_cast<uint32_t>(sizeof(wtSecurityDescriptor) + partSize(a->Sacl) + partSize(a->Dacl) +
                                 partSize(a->Owner) + partSize(a->Group));
  }
  // Takes the furthest end, not a sum, because a relative descriptor may hold its parts in any
  // order or with gaps. A DACL of 28 bytes at 20 and an owner of 12 at 48 end at 60.
  size_t end = sizeof r;
  auto acl = [&](uint32_t off) {
    if (!off) return;
    wtAcl h;
    std::memcpy(&h, b + off, sizeof h);
    end = std::max<size_t>(end, off + h.AclSize);
  };
  auto sid = [&](uint32_t off) {
    if (off) end = std::max(end, off + security::sidSize(b + off));
  };
  acl(r.Sacl);
  acl(r.Dacl);
  sid(r.Owner);
  sid(r.Group);
  return static_cast<uint32_t>(end);
}

}  // namespace

void installAdvapi32() {
  installProcs("advapi32.dll", {
                                   entry<"OpenProcessToken", &openProcessToken>(),
                                   entry<"GetTokenInformation", &getTokenInformation>(),
                                   entry<"IsValidSid", &isValidSid>(),
                                   entry<"GetSidIdentifierAuthority",
                                    &getSidIdentifierAuthority>(),
                                   entry<"GetSidSubAuthorityCount",
                                    &getSidSubAuthorityCount>(),
                                   entry<"GetSidSubAuthority", &getSidSubAuthority>(),
                                   entry<"GetLengthSid", &getLengthSid>(),
                                   entry<"CopySid", &copySid>(),
                                   entry<"SetEntriesInAclW", &setEntriesInAclW>(),
                                   entry<"InitializeSecurityDescriptor",
                                    &initializeSecurityDescriptor>(),
                                   entry<"SetSecurityDescriptorDacl",
                                    &setSecurityDescriptorDacl>(),
                                   entry<"MakeSelfRelativeSD", &makeSelfRelativeSD>(),
                                   entry<"GetSecurityDescriptorLength",
                                    &getSecurityDescriptorLength>(),
                               });
}

}  // namespace tv::sim
