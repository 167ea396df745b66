// Values and records of the file and security calls that keep the data
// folder to SYSTEM and Administrators (kernel32's CreateFileW family,
// advapi32's security-information calls), with the Windows layout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tv::sys {

// CreateFileW: access, sharing, disposition and flags.
inline constexpr uint32_t kDelete = 0x00010000;             // DELETE
inline constexpr uint32_t kReadControl = 0x00020000;        // READ_CONTROL
inline constexpr uint32_t kWriteDac = 0x00040000;           // WRITE_DAC
inline constexpr uint32_t kWriteOwner = 0x00080000;         // WRITE_OWNER
inline constexpr uint32_t kFileReadData = 0x0001;           // FILE_READ_DATA, FILE_LIST_DIRECTORY
inline constexpr uint32_t kFileWriteData = 0x0002;          // FILE_WRITE_DATA, FILE_ADD_FILE
inline constexpr uint32_t kFileAppendData = 0x0004;         // FILE_APPEND_DATA, FILE_ADD_SUBDIRECTORY
inline constexpr uint32_t kFileDeleteChild = 0x0040;        // FILE_DELETE_CHILD
inline constexpr uint32_t kFileReadAttributes = 0x0080;     // FILE_READ_ATTRIBUTES
inline constexpr uint32_t kFileAllAccess = 0x001F01FF;      // FILE_ALL_ACCESS
inline constexpr uint32_t kFileGenericRead = 0x00120089;    // FILE_GENERIC_READ
inline constexpr uint32_t kFileGenericWrite = 0x00120116;   // FILE_GENERIC_WRITE
inline constexpr uint32_t kFileGenericExecute = 0x001200A0; // FILE_GENERIC_EXECUTE
inline constexpr uint32_t kGenericExecute = 0x20000000;     // GENERIC_EXECUTE
inline constexpr uint32_t kGenericAll = 0x10000000;         // GENERIC_ALL
inline constexpr uint32_t kFileShareWrite = 0x2;            // FILE_SHARE_WRITE
inline constexpr uint32_t kFileShareDelete = 0x4;           // FILE_SHARE_DELETE
inline constexpr uint32_t kCreateNew = 1;                   // CREATE_NEW
inline constexpr uint32_t kOpenAlways = 4;                  // OPEN_ALWAYS
inline constexpr uint32_t kTruncateExisting = 5;            // TRUNCATE_EXISTING
inline constexpr uint32_t kFileFlagBackupSemantics = 0x02000000;   // FILE_FLAG_BACKUP_SEMANTICS
inline constexpr uint32_t kFileFlagOpenReparsePoint = 0x00200000;  // FILE_FLAG_OPEN_REPARSE_POINT
inline constexpr uint32_t kFileAttributeReparsePoint = 0x400;      // FILE_ATTRIBUTE_REPARSE_POINT

// GetFileInformationByHandleEx's classes used here.
inline constexpr uint32_t kFileAttributeTagInfo = 9;  // FileAttributeTagInfo

struct FileAttributeTagInfo {  // FILE_ATTRIBUTE_TAG_INFO
  uint32_t FileAttributes;
  uint32_t ReparseTag;
};
static_assert(sizeof(FileAttributeTagInfo) == 8);

struct FileTimeParts {  // FILETIME
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};

struct ByHandleFileInformation {  // BY_HANDLE_FILE_INFORMATION
  uint32_t dwFileAttributes;
  FileTimeParts ftCreationTime;
  FileTimeParts ftLastAccessTime;
  FileTimeParts ftLastWriteTime;
  uint32_t dwVolumeSerialNumber;
  uint32_t nFileSizeHigh;
  uint32_t nFileSizeLow;
  uint32_t nNumberOfLinks;
  uint32_t nFileIndexHigh;
  uint32_t nFileIndexLow;
};
static_assert(sizeof(ByHandleFileInformation) == 52 && offsetof(ByHandleFileInformation, nNumberOfLinks) == 40);

// GetSecurityInfo / SetSecurityInfo.
inline constexpr uint32_t kSeFileObject = 1;                           // SE_FILE_OBJECT
inline constexpr uint32_t kOwnerSecurityInformation = 0x1;             // OWNER_SECURITY_INFORMATION
inline constexpr uint32_t kGroupSecurityInformation = 0x2;             // GROUP_SECURITY_INFORMATION
inline constexpr uint32_t kDaclSecurityInformation = 0x4;              // DACL_SECURITY_INFORMATION
inline constexpr uint32_t kProtectedDaclSecurityInformation = 0x80000000u;  // PROTECTED_DACL_SECURITY_INFORMATION
inline constexpr uint32_t kSddlRevision1 = 1;                          // SDDL_REVISION_1

// The control bit of a DACL that inherits nothing from the parent.
inline constexpr uint16_t kSeDaclProtected = 0x1000;  // SE_DACL_PROTECTED
// Entries' inheritance flags.
inline constexpr uint8_t kObjectInheritAce = 0x1;     // OBJECT_INHERIT_ACE
inline constexpr uint8_t kContainerInheritAce = 0x2;  // CONTAINER_INHERIT_ACE
inline constexpr uint8_t kInheritOnlyAce = 0x8;       // INHERIT_ONLY_ACE
inline constexpr uint8_t kInheritedAce = 0x10;        // INHERITED_ACE

}  // namespace tv::sys

namespace tv::sys {

// The self-relative form of SECURITY_DESCRIPTOR (SECURITY_DESCRIPTOR_RELATIVE):
// the offsets count from its start; 0 means absent.
struct SecurityDescriptorRelative {
  uint8_t Revision;
  uint8_t Sbz1;
  uint16_t Control;
  uint32_t Owner;
  uint32_t Group;
  uint32_t Sacl;
  uint32_t Dacl;
};
static_assert(sizeof(SecurityDescriptorRelative) == 20);

struct AclHeader {  // ACL; its entries follow
  uint8_t AclRevision;
  uint8_t Sbz1;
  uint16_t AclSize;
  uint16_t AceCount;
  uint16_t Sbz2;
};
static_assert(sizeof(AclHeader) == 8);

struct AceHeader {  // ACE_HEADER
  uint8_t AceType;
  uint8_t AceFlags;
  uint16_t AceSize;
};
static_assert(sizeof(AceHeader) == 4);

struct AccessAce {  // ACCESS_ALLOWED_ACE / ACCESS_DENIED_ACE; the SID follows Mask
  AceHeader Header;
  uint32_t Mask;
};
static_assert(sizeof(AccessAce) == 8);
inline constexpr uint8_t kAccessAllowedAceType = 0;  // ACCESS_ALLOWED_ACE_TYPE
inline constexpr uint16_t kSeSelfRelative = 0x8000;   // SE_SELF_RELATIVE
inline constexpr uint16_t kSeDaclPresent = 0x0004;    // SE_DACL_PRESENT

}  // namespace tv::sys
