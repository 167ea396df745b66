// How each simulated procedure fails: its return convention and the codes
// Windows documents for it. Every procedure a simulated library registers
// has an entry (sim/gate.h refuses to compile one that has none), so a fault
// sweep can fail any call the program makes the way Windows would.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "firewall/ids.h"
#include "sys/winerror.h"

namespace tv::sim::faults {

// Codes the program itself never names.
inline constexpr uint32_t kBadLength = 24;               // ERROR_BAD_LENGTH
// Listed only for QueryFullProcessImageNameW, whose simulated body above never sets this code
// itself, so a planted failure is how a caller meets it. It shares the number 31 with
// kSeErrNoAssoc, but this one is a last error and that one a return value.
inline constexpr uint32_t kGenFailure = 31;              // ERROR_GEN_FAILURE
// Planted for ReadFile only: Windows reports a pipe whose write end has closed as a failed read
// with this code, so a reader has to take it as the end of the data. WriteFile lists ERROR_NO_DATA
// for its side.
inline constexpr uint32_t kBrokenPipe = 109;             // ERROR_BROKEN_PIPE
// Listed for creating, writing, flushing, moving and making folders. Having it on FlushFileBuffers
// too lets a sweep fail the flush after each write before it has succeeded.
inline constexpr uint32_t kDiskFull = 112;               // ERROR_DISK_FULL
// Listed for GlobalLock alone, next to the invalid handle: the handle still exists but its memory
// block is gone.
inline constexpr uint32_t kDiscarded = 157;              // ERROR_DISCARDED
// Belongs to GlobalUnlock, where a return of 0 is ambiguous: Windows also returns 0 when the last
// lock is released, with NO_ERROR as the last error. Only the code tells the two apart.
inline constexpr uint32_t kNotLocked = 158;              // ERROR_NOT_LOCKED
// The device-level failure for calls on an already open file: reads, writes, flushes and the size
// and information queries.
inline constexpr uint32_t kIoDevice = 1117;              // ERROR_IO_DEVICE
// Used for the calls that create mutexes, events, pipes and threads, where it arrives as the last
// error, and for RegSetValueExW, which returns it directly.
inline constexpr uint32_t kNoSystemResources = 1450;     // ERROR_NO_SYSTEM_RESOURCES
// The single code GetMonitorInfoW lists, so a sweep has just one way to fail that call.
inline constexpr uint32_t kInvalidMonitorHandle = 1461;  // ERROR_INVALID_MONITOR_HANDLE
// FwpmEngineOpen0 returns this itself and leaves the last error alone. The filtering engine is a
// service reached over RPC, so this is how a stopped service looks to the caller.
inline constexpr uint32_t kRpcServerUnavailable = 1722;  // RPC_S_SERVER_UNAVAILABLE
// The HRESULTs from here down have the top bit set, which marks failure. They are kept unsigned,
// so failureOf widens them with zeros: the 64-bit result is 0x0000000080004005, not a
// sign-extended value.
inline constexpr uint32_t kEFail = 0x80004005;           // E_FAIL
// For CoCreateInstance: the class exists but does not offer the interface asked for, unlike
// kClassNotRegistered, where the class itself is not found.
inline constexpr uint32_t kENoInterface = 0x80004002;    // E_NOINTERFACE
// The COM and shell form of running out of memory. Procedures that report through HRESULTs list
// this one, while the Win32 ones list ERROR_NOT_ENOUGH_MEMORY; mixing them would plant a code the
// caller cannot read as a failure.
inline constexpr uint32_t kEOutOfMemory = 0x8007000E;    // E_OUTOFMEMORY
// A Win32 code wrapped as an HRESULT: 0x80070000 plus 0x57, which is 87, ERROR_INVALID_PARAMETER.
inline constexpr uint32_t kEInvalidArg = 0x80070057;     // E_INVALIDARG
// Wrapped the same way from ERROR_ACCESS_DENIED, which is 5. Code that compares against the bare 5
// will not match it.
inline constexpr uint32_t kEAccessDenied = 0x80070005;   // E_ACCESSDENIED
// Here ERROR_FILE_NOT_FOUND, 2, is wrapped because SHGetKnownFolderPath returns an HRESULT; the
// bare 2 has its top bit clear and would pass a SUCCEEDED test.
inline constexpr uint32_t kEFileNotFound = 0x80070002;   // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
// CoInitializeEx gives this when the thread already runs under the other concurrency model. Such a
// call took no reference, so it must not be paired with CoUninitialize.
inline constexpr uint32_t kRpcEChangedMode = 0x80010106; // RPC_E_CHANGED_MODE
// CoCreateInstance's answer when the class is not registered on the machine.
inline constexpr uint32_t kClassNotRegistered = 0x80040154;  // REGDB_E_CLASSNOTREG
// ShellExecuteW signals success with a value above 32, so this and the small Win32 codes in its
// row all count as failures when returned as they are.
inline constexpr uint32_t kSeErrNoAssoc = 31;            // SE_ERR_NOASSOC

// What a failing call returns.
enum class Returns : uint8_t {
  // forms returns an empty list for these, so a sweep skips them. Calls to them are still counted
  // and logged like the others.
  Never,         // cannot fail as the program calls it (void, a plain value, a free)
  // failureOf builds result 0 plus the last error. An entry with this convention and no codes,
  // such as CloseHandle, yields no forms at all.
  Bool,          // FALSE, and the code as the last error
  // The last error is left untouched, so a caller that reads GetLastError after such a failure
  // sees a stale value. A code of 0 would read as success for most of these procedures.
  Code,          // the code itself (DWORD, LSTATUS, NETIO_STATUS, HRESULT, SE_ERR_*)
  // Gives the same pair as Bool, result 0 and a last error; the separate name records that the
  // caller gets a pointer or handle.
  Null,          // NULL, and the code as the last error
  // The code list stays empty, yet the call can fail: forms makes exactly one failure for it,
  // passing a code of 0 that failureOf drops.
  NullOnly,      // NULL and nothing more (CoTaskMemAlloc, SysAllocString)
  // Treated like NullOnly: one form, no last error. This is what sets it apart from a Bool entry
  // with no codes, which a sweep never fails.
  FalseOnly,     // FALSE and nothing more (SetForegroundWindow)
  // The result has all 64 bits set, since INVALID_HANDLE_VALUE is a pointer of -1. Testing such a
  // handle for null would miss the failure.
  Invalid,       // INVALID_HANDLE_VALUE, and the code as the last error
  // Also covers calls where 0 can be a legitimate answer, such as GlobalUnlock, so the planted
  // last error is what tells the caller it failed.
  Zero,          // a count or value of 0, and the code as the last error
  // Only the low 32 bits are set, because these procedures return a DWORD; the upper half of the
  // 64-bit result stays 0. Using Invalid's value here would be wrong for a 32-bit comparison
  // widened to 64 bits.
  AllOnes,       // 0xFFFFFFFF (WAIT_FAILED, INVALID_FILE_ATTRIBUTES), and the last error
};

// One row of the table. It holds only literal types, so the whole table can be built and searched
// at compile time.
struct Procedure {
  // Matched whole and case-sensitively, so it must be spelled exactly as the procedure is
  // registered. It views a string literal, which lets log entries keep the view without copying
  // the text.
  std::string_view name;
  // Chooses the branch in failureOf, and through it whether a code becomes the result, the last
  // error or nothing.
  Returns returns;
  // The documented codes a sweep plants; 0 ends the list. Releases (closing
  // a handle, a key, a session) fail only for a handle already gone, which
  // leaves nothing to undo: they list none.
  std::array<uint32_t, 6> codes;
};

using R = Returns;

// A row's position is its procedure's index, shared by the counters, plans and log, so rows may
// move between builds but must not be numbered by hand. Names must be unique, as a lookup stops at
// the first match. A row holds at most six codes: FwpmFilterAdd0 fills all six and so has no
// ending 0, while OpenProcess has two, giving a sweep two failures, each a null result with its
// own last error.
inline constexpr Procedure kProcedures[] = {
    // ---- kernel32: last error, memory, environment, handles, clocks
    {"GetLastError", R::Never, {}},
    {"SetLastError", R::Never, {}},
    {"LocalAlloc", R::Null, {ERROR_NOT_ENOUGH_MEMORY}},
    {"LocalFree", R::Never, {}},
    {"GetEnvironmentVariableW", R::Zero, {ERROR_ENVVAR_NOT_FOUND, ERROR_NOT_ENOUGH_MEMORY}},
    {"SetEnvironmentVariableW", R::Bool, {ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_PARAMETER}},
    {"GetUserDefaultUILanguage", R::Never, {}},
    {"GetComputerNameExW", R::Bool, {ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_PARAMETER}},
    {"GetCurrentProcess", R::Never, {}},
    {"CloseHandle", R::Bool, {}},
    {"CreateMutexW", R::Null, {ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, kNoSystemResources}},
    {"GetTickCount64", R::Never, {}},
    {"SetDefaultDllDirectories", R::Bool, {ERROR_INVALID_PARAMETER}},
    {"GetSystemTimePreciseAsFileTime", R::Never, {}},
    {"GetModuleFileNameW", R::Zero, {ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_HANDLE}},
    {"GetSystemDirectoryW", R::Zero, {ERROR_NOT_ENOUGH_MEMORY}},
    {"CompareStringOrdinal", R::Zero, {ERROR_INVALID_PARAMETER}},
    // ---- kernel32: events and waits
    {"CreateEventW", R::Null, {kNoSystemResources, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE}},
    {"SetEvent", R::Bool, {ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED}},
    {"ResetEvent", R::Bool, {ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED}},
    {"WaitForSingleObject", R::AllOnes, {ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED}},
    {"WaitForMultipleObjects", R::AllOnes, {ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER}},
    // ---- kernel32: global memory
    {"GlobalAlloc", R::Null, {ERROR_NOT_ENOUGH_MEMORY}},
    {"GlobalFree", R::Never, {}},
    {"GlobalLock", R::Null, {ERROR_INVALID_HANDLE, kDiscarded}},
    {"GlobalUnlock", R::Zero, {kNotLocked, ERROR_INVALID_HANDLE}},
    // ---- kernel32: processes, pipes, attribute lists
    {"CreatePipe", R::Bool, {ERROR_NOT_ENOUGH_MEMORY, kNoSystemResources, ERROR_ACCESS_DENIED}},
    {"SetHandleInformation", R::Bool, {ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED}},
    {"CreateProcessW", R::Bool, {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_PARAMETER}},
    {"GetExitCodeProcess", R::Bool, {ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED}},
    {"TerminateProcess", R::Bool, {ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE}},
    {"CreateThread", R::Null, {ERROR_NOT_ENOUGH_MEMORY, kNoSystemResources}},
    {"CancelSynchronousIo", R::Bool, {ERROR_NOT_FOUND, ERROR_INVALID_HANDLE}},
    {"InitializeProcThreadAttributeList", R::Bool, {ERROR_INVALID_PARAMETER, ERROR_NOT_ENOUGH_MEMORY}},
    {"UpdateProcThreadAttribute", R::Bool, {ERROR_INVALID_PARAMETER, kBadLength, ERROR_NOT_ENOUGH_MEMORY}},
    {"DeleteProcThreadAttributeList", R::Never, {}},
    {"OpenProcess", R::Null, {ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER}},
    {"QueryFullProcessImageNameW", R::Bool, {ERROR_ACCESS_DENIED, ERROR_INSUFFICIENT_BUFFER, kGenFailure}},
    // ---- kernel32: private namespaces
    {"CreateBoundaryDescriptorW", R::Null, {ERROR_NOT_ENOUGH_MEMORY}},
    {"AddSIDToBoundaryDescriptor", R::Bool, {ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_PARAMETER}},
    {"DeleteBoundaryDescriptor", R::Never, {}},
    {"CreatePrivateNamespaceW", R::Null, {ERROR_ALREADY_EXISTS, ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY}},
    {"OpenPrivateNamespaceW", R::Null, {ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED}},
    {"ClosePrivateNamespace", R::Bool, {}},
    // ---- kernel32 and advapi32: files
    {"CreateFileW", R::Invalid, {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_PATH_NOT_FOUND, kDiskFull, ERROR_NOT_ENOUGH_MEMORY}},
    {"ReadFile", R::Bool, {kIoDevice, ERROR_ACCESS_DENIED, kBrokenPipe, ERROR_NOT_ENOUGH_MEMORY}},
    {"WriteFile", R::Bool, {kDiskFull, kIoDevice, ERROR_ACCESS_DENIED, ERROR_NO_DATA}},
    {"FlushFileBuffers", R::Bool, {kDiskFull, kIoDevice, ERROR_ACCESS_DENIED}},
    {"DeleteFileW", R::Bool, {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}},
    {"MoveFileExW", R::Bool, {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, kDiskFull}},
    {"CreateDirectoryW", R::Bool, {ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND, kDiskFull}},
    {"GetFileAttributesW", R::AllOnes, {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}},
    {"GetFileInformationByHandle", R::Bool, {ERROR_ACCESS_DENIED, kIoDevice}},
    {"GetFileInformationByHandleEx", R::Bool, {ERROR_ACCESS_DENIED, kIoDevice}},
    {"GetFileSizeEx", R::Bool, {ERROR_ACCESS_DENIED, kIoDevice}},
    {"GetSecurityInfo", R::Code, {ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY}},
    {"SetSecurityInfo", R::Code, {ERROR_ACCESS_DENIED, ERROR_INVALID_OWNER, ERROR_NOT_ENOUGH_MEMORY}},
    {"ConvertStringSecurityDescriptorToSecurityDescriptorW", R::Bool, {ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_PARAMETER}},
    // ---- advapi32: tokens, SIDs, access lists, the registry
    {"OpenProcessToken", R::Bool, {ERROR_ACCESS_DENIED}},
    {"GetTokenInformation", R::Bool, {ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY}},
    {"CreateWellKnownSid", R::Bool, {ERROR_INVALID_PARAMETER, ERROR_NOT_ENOUGH_MEMORY}},
    {"CopySid", R::Bool, {ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER}},
    {"GetLengthSid", R::Never, {}},
    {"IsValidSid", R::Never, {}},
    {"GetSidIdentifierAuthority", R::Never, {}},
    {"GetSidSubAuthority", R::Never, {}},
    {"GetSidSubAuthorityCount", R::Never, {}},
    {"InitializeSecurityDescriptor", R::Bool, {ERROR_INVALID_PARAMETER}},
    {"SetSecurityDescriptorDacl", R::Bool, {ERROR_INVALID_PARAMETER}},
    {"GetSecurityDescriptorLength", R::Never, {}},
    {"MakeSelfRelativeSD", R::Bool, {ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER}},
    {"SetEntriesInAclW", R::Code, {ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_PARAMETER}},
    {"RegOpenKeyExW", R::Code, {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED}},
    {"RegQueryValueExW", R::Code, {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY}},
    {"RegSetValueExW", R::Code, {ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY, kNoSystemResources}},
    {"RegCloseKey", R::Code, {}},
    // ---- crypt32
    {"CryptProtectData", R::Bool, {ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_PARAMETER, ERROR_ACCESS_DENIED}},
    {"CryptUnprotectData", R::Bool, {ERROR_INVALID_DATA, ERROR_NOT_ENOUGH_MEMORY, ERROR_ACCESS_DENIED}},
    // ---- ole32 and oleaut32
    {"CoInitializeEx", R::Code, {kEOutOfMemory, kEInvalidArg, kRpcEChangedMode}},
    {"CoUninitialize", R::Never, {}},
    {"CoCreateInstance", R::Code, {kClassNotRegistered, kENoInterface, kEOutOfMemory, kEAccessDenied}},
    {"CoTaskMemAlloc", R::NullOnly, {}},
    {"CoTaskMemFree", R::Never, {}},
    {"CoAllowSetForegroundWindow", R::Code, {kEInvalidArg, kEAccessDenied}},
    {"CoCreateGuid", R::Code, {kEOutOfMemory}},
    {"SysAllocString", R::NullOnly, {}},
    {"SysFreeString", R::Never, {}},
    {"SysStringLen", R::Never, {}},
    // ---- shell32
    {"SHGetKnownFolderPath", R::Code, {kEFail, kEInvalidArg, kEFileNotFound, kEOutOfMemory}},
    {"ShellExecuteW", R::Code, {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY, kSeErrNoAssoc}},
    // ---- user32: windows, message boxes, monitors, the clipboard
    {"MessageBoxW", R::Zero, {ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_WINDOW_HANDLE}},
    {"FindWindowW", R::Null, {ERROR_NOT_ENOUGH_MEMORY}},
    {"FindWindowExW", R::Null, {ERROR_INVALID_WINDOW_HANDLE, ERROR_NOT_ENOUGH_MEMORY}},
    {"GetWindowThreadProcessId", R::Zero, {ERROR_INVALID_WINDOW_HANDLE}},
    {"ShowWindow", R::Never, {}},
    {"ShowWindowAsync", R::Bool, {ERROR_INVALID_WINDOW_HANDLE}},
    {"SetForegroundWindow", R::FalseOnly, {}},
    {"GetDpiForWindow", R::Never, {}},
    {"SystemParametersInfoW", R::Bool, {ERROR_INVALID_PARAMETER, ERROR_ACCESS_DENIED}},
    {"MonitorFromWindow", R::Never, {}},
    {"GetMonitorInfoW", R::Bool, {kInvalidMonitorHandle}},
    {"GetWindowRect", R::Bool, {ERROR_INVALID_WINDOW_HANDLE}},
    {"SetWindowPos", R::Bool, {ERROR_INVALID_WINDOW_HANDLE, ERROR_ACCESS_DENIED}},
    {"OpenClipboard", R::Bool, {ERROR_ACCESS_DENIED}},
    {"EmptyClipboard", R::Bool, {ERROR_CLIPBOARD_NOT_OPEN, ERROR_ACCESS_DENIED}},
    {"SetClipboardData", R::Null, {ERROR_CLIPBOARD_NOT_OPEN, ERROR_NOT_ENOUGH_MEMORY}},
    {"CloseClipboard", R::Bool, {}},
    // ---- iphlpapi: rows, tables, notifications, DNS
    {"InitializeIpInterfaceEntry", R::Never, {}},
    {"GetIpInterfaceEntry", R::Code, {ERROR_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_INVALID_PARAMETER}},
    {"SetIpInterfaceEntry", R::Code, {ERROR_ACCESS_DENIED, ERROR_NOT_FOUND, ERROR_INVALID_PARAMETER}},
    {"GetIfEntry2", R::Code, {ERROR_FILE_NOT_FOUND, ERROR_INVALID_PARAMETER}},
    {"ConvertInterfaceLuidToGuid", R::Code, {ERROR_INVALID_PARAMETER}},
    {"InitializeUnicastIpAddressEntry", R::Never, {}},
    {"CreateUnicastIpAddressEntry", R::Code, {ERROR_ACCESS_DENIED, ERROR_NOT_FOUND, ERROR_OBJECT_ALREADY_EXISTS, ERROR_INVALID_PARAMETER, ERROR_NOT_SUPPORTED}},
    {"DeleteUnicastIpAddressEntry", R::Code, {ERROR_ACCESS_DENIED, ERROR_NOT_FOUND, ERROR_INVALID_PARAMETER}},
    {"GetUnicastIpAddressTable", R::Code, {ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_FOUND, ERROR_INVALID_PARAMETER}},
    {"FreeMibTable", R::Never, {}},
    {"InitializeIpForwardEntry", R::Never, {}},
    {"CreateIpForwardEntry2", R::Code, {ERROR_ACCESS_DENIED, ERROR_NOT_FOUND, ERROR_OBJECT_ALREADY_EXISTS, ERROR_INVALID_PARAMETER, ERROR_NOT_SUPPORTED}},
    {"DeleteIpForwardEntry2", R::Code, {ERROR_ACCESS_DENIED, ERROR_NOT_FOUND, ERROR_INVALID_PARAMETER}},
    {"GetIpForwardTable2", R::Code, {ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_FOUND, ERROR_INVALID_PARAMETER}},
    {"GetAdaptersAddresses", R::Code, {ERROR_NOT_ENOUGH_MEMORY, ERROR_NO_DATA, ERROR_INVALID_PARAMETER}},
    {"NotifyIpInterfaceChange", R::Code, {ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_HANDLE, ERROR_NOT_SUPPORTED}},
    {"NotifyRouteChange2", R::Code, {ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_HANDLE, ERROR_NOT_SUPPORTED}},
    {"CancelMibChangeNotify2", R::Code, {}},
    {"SetInterfaceDnsSettings", R::Code, {ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER, ERROR_NOT_FOUND}},
    // ---- fwpuclnt: the filtering engine
    {"FwpmEngineOpen0", R::Code, {ERROR_ACCESS_DENIED, kRpcServerUnavailable, ERROR_NOT_ENOUGH_MEMORY}},
    {"FwpmEngineClose0", R::Code, {}},
    {"FwpmTransactionBegin0", R::Code, {firewall::FWP_E_TXN_IN_PROGRESS, firewall::FWP_E_TIMEOUT, ERROR_NOT_ENOUGH_MEMORY}},
    {"FwpmTransactionCommit0", R::Code, {firewall::FWP_E_TIMEOUT, firewall::FWP_E_NO_TXN_IN_PROGRESS, ERROR_NOT_ENOUGH_MEMORY}},
    {"FwpmTransactionAbort0", R::Code, {}},
    {"FwpmProviderAdd0", R::Code, {firewall::FWP_E_ALREADY_EXISTS, firewall::FWP_E_INVALID_PARAMETER, ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY}},
    {"FwpmSubLayerAdd0", R::Code, {firewall::FWP_E_ALREADY_EXISTS, firewall::FWP_E_PROVIDER_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY}},
    {"FwpmFilterAdd0", R::Code, {firewall::FWP_E_ALREADY_EXISTS, firewall::FWP_E_SUBLAYER_NOT_FOUND, firewall::FWP_E_LAYER_NOT_FOUND, firewall::FWP_E_INVALID_PARAMETER, ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY}},
    {"FwpmGetAppIdFromFileName0", R::Code, {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY}},
    {"FwpmFreeMemory0", R::Never, {}},
    // ---- wintun
    {"WintunCreateAdapter", R::Null, {ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY, ERROR_FILE_NOT_FOUND, ERROR_ALREADY_EXISTS}},
    {"WintunCloseAdapter", R::Never, {}},
    {"WintunGetAdapterLUID", R::Never, {}},
    {"WintunGetRunningDriverVersion", R::Zero, {ERROR_FILE_NOT_FOUND}},
    {"WintunStartSession", R::Null, {ERROR_NOT_ENOUGH_MEMORY, ERROR_ALREADY_EXISTS, ERROR_INVALID_PARAMETER}},
    {"WintunEndSession", R::Never, {}},
    {"WintunGetReadWaitEvent", R::Never, {}},
    {"WintunReceivePacket", R::Null, {ERROR_HANDLE_EOF, ERROR_INVALID_DATA}},
    {"WintunReleaseReceivePacket", R::Never, {}},
    {"WintunAllocateSendPacket", R::Null, {ERROR_HANDLE_EOF, ERROR_BUFFER_OVERFLOW}},
    {"WintunSendPacket", R::Never, {}},
};

// Sizes the per-procedure counter arrays, so they grow with the table, and doubles as the
// not-found value of procedureIndex.
inline constexpr size_t kProcedureCount = std::size(kProcedures);

// The entry's index; kProcedureCount when the table lacks the name.
constexpr size_t procedureIndex(std::string_view name) {
  // A linear search by text, usable in constant expressions. Calls reach faults::enter with the
  // index already known, so they do not pay for it.
  for (size_t i = 0; i < kProcedureCount; ++i)
    if (kProcedures[i].name == name) return i;
  // One past the last row, so it is never a valid index; callers must test for it before indexing
  // the table, as indexOf does.
  return kProcedureCount;
}

}  // namespace tv::sim::faults
