// Records and constants of the general Windows functions the program calls
// (kernel32, user32, shell32, advapi32, crypt32), declared with the Windows
// layout so that one declaration serves the real system and the simulation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sys/guid.h"

namespace tv::sys {

// DATA_BLOB: a length and the address of the first byte.
struct DataBlob {
  // Counts bytes, not elements. Four bytes of padding follow it, which puts the pointer at offset
  // 8.
  uint32_t cbData;
  uint8_t* pbData;
};
// The sizes checked in this header assume 8-byte pointers, so a 32-bit build stops here instead of
// passing wrongly laid out records to Windows.
static_assert(sizeof(DataBlob) == 16 && offsetof(DataBlob, pbData) == 8);

// RECT.
struct Rect {
  int32_t Left;
  int32_t Top;
  int32_t Right;
  int32_t Bottom;
  friend bool operator==(const Rect&, const Rect&) = default;
  // Right and Bottom lie just outside the rectangle, so a plain difference is the size: Left -1920
  // and Right 0 give 1920.
  int32_t width() const { return Right - Left; }
  int32_t height() const { return Bottom - Top; }
};
static_assert(sizeof(Rect) == 16 && offsetof(Rect, Bottom) == 12);

// MONITORINFO.
struct MonitorInfo {
  // The caller sets this to 40, the size of the record, before GetMonitorInfoW is called.
  uint32_t cbSize;
  Rect rcMonitor;
  // The part of rcMonitor not covered by the taskbar or docked toolbars, in the same
  // virtual-screen coordinates.
  Rect rcWork;
  // Holds kMonitorInfoPrimary when the monitor is the primary one.
  uint32_t dwFlags;
};
static_assert(sizeof(MonitorInfo) == 40 && offsetof(MonitorInfo, rcWork) == 20);

// TOKEN_ELEVATION.
struct TokenElevation {
  // Any nonzero value means elevated, so test against 0 and not against 1.
  uint32_t TokenIsElevated;
};
static_assert(sizeof(TokenElevation) == 4);

// FILETIME: 100-nanosecond intervals since 1601-01-01 UTC, in two halves.
struct FileTime {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301. Joining the halves also avoids reading the record as a
  // uint64_t, for which its 4-byte alignment is too weak.
  uint64_t count() const { return (uint64_t{dwHighDateTime} << 32) | dwLowDateTime; }
};
static_assert(sizeof(FileTime) == 8 && offsetof(FileTime, dwHighDateTime) == 4);

// SID_AND_ATTRIBUTES: the SID lies in the same buffer as the record.
struct SidAndAttributes {
  void* Sid;
  // For a group these bits say whether it is enabled or serves for denial only, so finding a SID
  // in the list does not by itself mean the group grants access.
  uint32_t Attributes;
};
static_assert(sizeof(SidAndAttributes) == 16 && offsetof(SidAndAttributes, Attributes) == 8);

// TOKEN_GROUPS; Groups runs on for GroupCount entries.
struct TokenGroups {
  uint32_t GroupCount;
  // Declared with one entry but followed in memory by the rest: a record of n entries takes 8 + 16
  // * n bytes, so three need 56. Copying the struct by value would keep only the first.
  SidAndAttributes Groups[1];
};
static_assert(sizeof(TokenGroups) == 24 && offsetof(TokenGroups, Groups) == 8);

// TOKEN_USER.
struct TokenUser {
  SidAndAttributes User;
};
static_assert(sizeof(TokenUser) == 16);

// SECURITY_ATTRIBUTES.
struct SecurityAttributes {
  // The caller sets this to the size of the record, 24.
  uint32_t nLength;
  void* lpSecurityDescriptor;
  // A Windows BOOL, so 4 bytes wide; nonzero lets child processes inherit the handle being
  // created.
  int32_t bInheritHandle;
};
static_assert(sizeof(SecurityAttributes) == 24 && offsetof(SecurityAttributes, bInheritHandle) == 16);

// STARTUPINFOW.
struct StartupInfoW {
  // 104 for this record alone, but 112 when it is the head of a StartupInfoExW passed with
  // kExtendedStartupInfoPresent.
  uint32_t cb;
  char16_t* lpReserved;
  char16_t* lpDesktop;
  char16_t* lpTitle;
  // dwFlags decides which other fields are read: wShowWindow counts only with
  // kStartfUseShowWindow, and the three standard handles only with kStartfUseStdHandles.
  uint32_t dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
  uint16_t wShowWindow;
  uint16_t cbReserved2;
  uint8_t* lpReserved2;
  void* hStdInput;
  void* hStdOutput;
  void* hStdError;
};
// The offsets follow from padding: cb is padded to 8, three pointers reach 32, seven of the 32-bit
// fields reach 60, and lpReserved2 is aligned to 72, so hStdInput lands at 80.
static_assert(sizeof(StartupInfoW) == 104 && offsetof(StartupInfoW, dwFlags) == 60 &&
              offsetof(StartupInfoW, wShowWindow) == 64 && offsetof(StartupInfoW, hStdInput) == 80);

// STARTUPINFOEXW: the record with an attribute list, for CreateProcessW with
// EXTENDED_STARTUPINFO_PRESENT.
struct StartupInfoExW {
  // Must stay first, because CreateProcessW receives the address of the whole record as that of a
  // STARTUPINFOW.
  StartupInfoW StartupInfo;
  void* lpAttributeList;
};
static_assert(sizeof(StartupInfoExW) == 112 && offsetof(StartupInfoExW, lpAttributeList) == 104);

// PROCESS_INFORMATION.
struct ProcessInformation {
  // After a successful CreateProcessW the caller owns both handles and must close each of them;
  // closing them does not end the process.
  void* hProcess;
  void* hThread;
  uint32_t dwProcessId;
  uint32_t dwThreadId;
};
static_assert(sizeof(ProcessInformation) == 24 && offsetof(ProcessInformation, dwProcessId) == 16);

// ---- constants --------------------------------------------------------------
inline constexpr uint32_t kCryptProtectUiForbidden = 0x1;  // CRYPTPROTECT_UI_FORBIDDEN
// Ties the encrypted data to the machine instead of the user, so any user on that computer can
// decrypt it.
inline constexpr uint32_t kCryptProtectLocalMachine = 0x4; // CRYPTPROTECT_LOCAL_MACHINE

inline constexpr uint32_t kTokenQuery = 0x0008;           // TOKEN_QUERY
// The class picks the record that the query writes: 1 gives TokenUser, 2 gives TokenGroups and 20
// gives TokenElevation.
inline constexpr uint32_t kTokenUser = 1;                 // TOKEN_INFORMATION_CLASS
inline constexpr uint32_t kTokenGroups = 2;
inline constexpr uint32_t kTokenElevation = 20;

inline constexpr uint32_t kStartfUseShowWindow = 0x1;      // STARTUPINFOW.dwFlags
inline constexpr uint32_t kStartfUseStdHandles = 0x100;
inline constexpr uint32_t kCreateNoWindow = 0x08000000;   // CREATE_NO_WINDOW
inline constexpr uint32_t kExtendedStartupInfoPresent = 0x00080000;  // EXTENDED_STARTUPINFO_PRESENT
inline constexpr uint32_t kCreateUnicodeEnvironment = 0x00000400;    // CREATE_UNICODE_ENVIRONMENT
// Narrows inheritance to the listed handles. They must still be inheritable themselves, and
// CreateProcessW must be called with inheritance on.
inline constexpr uintptr_t kProcThreadAttributeHandleList = 0x20002; // PROC_THREAD_ATTRIBUTE_HANDLE_LIST
inline constexpr uint32_t kWaitObject0 = 0;                // WAIT_OBJECT_0
inline constexpr uint32_t kWaitTimeout = 258;              // WAIT_TIMEOUT
inline constexpr uint32_t kHandleFlagInherit = 0x1;       // HANDLE_FLAG_INHERIT
inline constexpr uint32_t kInfinite = 0xFFFFFFFF;         // INFINITE: a wait without end

// CreateFileW, GetFileAttributesW and MoveFileExW.
inline constexpr uint32_t kGenericRead = 0x80000000;         // GENERIC_READ
inline constexpr uint32_t kGenericWrite = 0x40000000;        // GENERIC_WRITE
// With only this flag, others can open the file for reading but not for writing while the handle
// is open.
inline constexpr uint32_t kFileShareRead = 0x1;              // FILE_SHARE_READ
// Empties a file that already exists.
inline constexpr uint32_t kCreateAlways = 2;                 // CREATE_ALWAYS
inline constexpr uint32_t kOpenExisting = 3;                 // OPEN_EXISTING
inline constexpr uint32_t kFileAttributeDirectory = 0x10;    // FILE_ATTRIBUTE_DIRECTORY
inline constexpr uint32_t kFileAttributeNormal = 0x80;       // FILE_ATTRIBUTE_NORMAL
// Has every bit set, so it also passes a test for kFileAttributeDirectory; compare with this value
// before testing single bits.
inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFF;  // INVALID_FILE_ATTRIBUTES
inline constexpr uint32_t kMoveFileReplaceExisting = 0x1;    // MOVEFILE_REPLACE_EXISTING
// The move returns only once it has reached the disk.
inline constexpr uint32_t kMoveFileWriteThrough = 0x8;       // MOVEFILE_WRITE_THROUGH

// LoadLibraryExW / SetDefaultDllDirectories search flags.
inline constexpr uint32_t kLoadLibrarySearchDllLoadDir = 0x100;      // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
inline constexpr uint32_t kLoadLibrarySearchApplicationDir = 0x200;  // LOAD_LIBRARY_SEARCH_APPLICATION_DIR
inline constexpr uint32_t kLoadLibrarySearchUserDirs = 0x400;        // LOAD_LIBRARY_SEARCH_USER_DIRS
inline constexpr uint32_t kLoadLibrarySearchSystem32 = 0x800;        // LOAD_LIBRARY_SEARCH_SYSTEM32
// Stands for the application, user and System32 folders together (0x200, 0x400 and 0x800); the
// folder of the loaded DLL, 0x100, is not part of it.
inline constexpr uint32_t kLoadLibrarySearchDefaultDirs = 0x1000;    // LOAD_LIBRARY_SEARCH_DEFAULT_DIRS

inline constexpr uint32_t kComputerNameNetBIOS = 0;       // COMPUTER_NAME_FORMAT
inline constexpr uint32_t kComputerNameDnsHostname = 1;
inline constexpr uint32_t kComputerNameDnsDomain = 2;
inline constexpr uint32_t kComputerNameDnsFullyQualified = 3;
// The physical forms name the machine itself even on a cluster node, where the others can give the
// cluster's name.
inline constexpr uint32_t kComputerNamePhysicalNetBIOS = 4;
inline constexpr uint32_t kComputerNamePhysicalDnsHostname = 5;
inline constexpr uint32_t kComputerNamePhysicalDnsDomain = 6;
inline constexpr uint32_t kComputerNamePhysicalDnsFullyQualified = 7;

// MessageBoxW flags and answers.
inline constexpr uint32_t kMbOk = 0x0;
inline constexpr uint32_t kMbOkCancel = 0x1;
inline constexpr uint32_t kMbAbortRetryIgnore = 0x2;
inline constexpr uint32_t kMbYesNoCancel = 0x3;
inline constexpr uint32_t kMbYesNo = 0x4;
inline constexpr uint32_t kMbRetryCancel = 0x5;
inline constexpr uint32_t kMbCancelTryContinue = 0x6;
inline constexpr uint32_t kMbTypeMask = 0xF;
inline constexpr uint32_t kMbIconError = 0x10;
inline constexpr uint32_t kMbIconWarning = 0x30;
inline constexpr uint32_t kMbIconInformation = 0x40;
inline constexpr int32_t kIdOk = 1;
// Also the answer when a box with a Cancel button is closed with Esc.
inline constexpr int32_t kIdCancel = 2;
inline constexpr int32_t kIdAbort = 3;
inline constexpr int32_t kIdRetry = 4;
inline constexpr int32_t kIdIgnore = 5;
inline constexpr int32_t kIdYes = 6;
inline constexpr int32_t kIdNo = 7;
// Answer of the kMbCancelTryContinue box, distinct from kIdRetry, which the other retry boxes
// give.
inline constexpr int32_t kIdTryAgain = 10;
inline constexpr int32_t kIdContinue = 11;

// ShowWindow commands.
inline constexpr int32_t kSwHide = 0;
inline constexpr int32_t kSwShowNormal = 1;
inline constexpr int32_t kSwShowMinimized = 2;
inline constexpr int32_t kSwMaximize = 3;
inline constexpr int32_t kSwShowNoActivate = 4;
inline constexpr int32_t kSwShow = 5;
inline constexpr int32_t kSwMinimize = 6;
inline constexpr int32_t kSwShowMinNoActive = 7;
inline constexpr int32_t kSwShowNA = 8;
inline constexpr int32_t kSwRestore = 9;

// SetWindowPos flags.
inline constexpr uint32_t kSwpNoSize = 0x1;
inline constexpr uint32_t kSwpNoMove = 0x2;
inline constexpr uint32_t kSwpNoZOrder = 0x4;
inline constexpr uint32_t kSwpNoActivate = 0x10;
inline constexpr uint32_t kSwpShowWindow = 0x40;
inline constexpr uint32_t kSwpHideWindow = 0x80;

inline constexpr uint32_t kSpiGetWorkArea = 48;           // SystemParametersInfoW
inline constexpr uint32_t kMonitorDefaultToNearest = 2;   // MonitorFromWindow
inline constexpr uint32_t kMonitorInfoPrimary = 1;        // MONITORINFOF_PRIMARY

// The clipboard and the global memory it takes.
inline constexpr uint32_t kCfUnicodeText = 13;            // CF_UNICODETEXT
inline constexpr uint32_t kGmemMoveable = 0x2;            // GMEM_MOVEABLE

// Known folders.
inline constexpr Guid kFolderLocalAppData{0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
inline constexpr Guid kFolderRoamingAppData{0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
inline constexpr Guid kFolderProgramFiles{0x905E63B6, 0xC1BF, 0x494E, {0xB2, 0x9C, 0x65, 0xB7, 0x32, 0xD3, 0xD2, 0x1A}};
inline constexpr Guid kFolderProfile{0x5E6C858F, 0x0E22, 0x4760, {0x9A, 0xFE, 0xEA, 0x33, 0x17, 0xB6, 0x71, 0x73}};
// Makes Windows create the folder when it does not exist yet.
inline constexpr uint32_t kKnownFolderCreate = 0x8000;    // KF_FLAG_CREATE

}  // namespace tv::sys
