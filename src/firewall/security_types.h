// Token, SID and security-descriptor records of advapi32, with the Windows
// layout, for the descriptor the program's own permit filters match.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sys/file_values.h"
#include "sys/winapi_types.h"

namespace tv::firewall {

using wtSidAndAttributes = sys::SidAndAttributes;  // SID_AND_ATTRIBUTES
using wtTokenGroups = sys::TokenGroups;            // TOKEN_GROUPS
using wtTokenUser = sys::TokenUser;                // TOKEN_USER

struct wtSidIdentifierAuthority {  // SID_IDENTIFIER_AUTHORITY
  uint8_t Value[6];
};
static_assert(sizeof(wtSidIdentifierAuthority) == 6);

// SID: revision 1, the count of sub-authorities, the authority, then the
// 32-bit sub-authorities.
struct wtSidHeader {
  uint8_t Revision;
  uint8_t SubAuthorityCount;
  wtSidIdentifierAuthority IdentifierAuthority;
};
static_assert(sizeof(wtSidHeader) == 8);
inline constexpr size_t sidLength(uint8_t subAuthorities) { return sizeof(wtSidHeader) + 4u * subAuthorities; }
inline constexpr uint8_t SID_MAX_SUB_AUTHORITIES = 15;

struct wtTrusteeW {  // TRUSTEE_W
  wtTrusteeW* pMultipleTrustee;
  uint32_t MultipleTrusteeOperation;
  uint32_t TrusteeForm;
  uint32_t TrusteeType;
  char16_t* ptstrName;  // the SID when TrusteeForm is TRUSTEE_IS_SID
};
static_assert(sizeof(wtTrusteeW) == 32 && offsetof(wtTrusteeW, ptstrName) == 24);

struct wtExplicitAccessW {  // EXPLICIT_ACCESS_W
  uint32_t grfAccessPermissions;
  uint32_t grfAccessMode;
  uint32_t grfInheritance;
  wtTrusteeW Trustee;
};
static_assert(sizeof(wtExplicitAccessW) == 48 && offsetof(wtExplicitAccessW, Trustee) == 16);

using wtAcl = sys::AclHeader;         // ACL header; the entries follow
using wtAceHeader = sys::AceHeader;   // ACE_HEADER
using wtAccessAce = sys::AccessAce;   // ACCESS_ALLOWED_ACE / ACCESS_DENIED_ACE; the SID follows Mask

struct wtSecurityDescriptor {  // SECURITY_DESCRIPTOR, absolute form
  uint8_t Revision;
  uint8_t Sbz1;
  uint16_t Control;
  void* Owner;
  void* Group;
  wtAcl* Sacl;
  wtAcl* Dacl;
};
static_assert(sizeof(wtSecurityDescriptor) == 40 && offsetof(wtSecurityDescriptor, Dacl) == 32);

using wtSecurityDescriptorRelative = sys::SecurityDescriptorRelative;  // SECURITY_DESCRIPTOR_RELATIVE: offsets instead of pointers

inline constexpr uint32_t SE_GROUP_ENABLED_BY_DEFAULT = 0x2;
inline constexpr uint32_t SE_GROUP_ENABLED = 0x4;
inline constexpr uint32_t SE_GROUP_OWNER = 0x8;
inline constexpr uint32_t TRUSTEE_IS_SID = 0;
inline constexpr uint32_t TRUSTEE_IS_USER = 1;
inline constexpr uint32_t TRUSTEE_IS_GROUP = 2;
inline constexpr uint32_t GRANT_ACCESS = 1;
inline constexpr uint32_t DENY_ACCESS = 3;
inline constexpr uint32_t NO_INHERITANCE = 0;
inline constexpr uint32_t SECURITY_DESCRIPTOR_REVISION = 1;
inline constexpr uint8_t ACL_REVISION = 2;
inline constexpr uint8_t ACCESS_ALLOWED_ACE_TYPE = 0;
inline constexpr uint8_t ACCESS_DENIED_ACE_TYPE = 1;
inline constexpr uint16_t SE_DACL_PRESENT = 0x0004;
inline constexpr uint16_t SE_DACL_DEFAULTED = 0x0008;
inline constexpr uint16_t SE_SELF_RELATIVE = 0x8000;
inline constexpr uint8_t SECURITY_NT_AUTHORITY[6] = {0, 0, 0, 0, 0, 5};
inline constexpr uint32_t SECURITY_SERVICE_ID_BASE_RID = 80;

}  // namespace tv::firewall
