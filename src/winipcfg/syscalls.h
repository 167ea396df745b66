// The IP Helper functions this package calls, resolved by name from
// iphlpapi.dll on first use. Each returns a Windows code (0 = success)
// unless it returns nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sys/guid.h"
#include "sys/seam.h"
#include "sys/winapi_types.h"
#include "winipcfg/types.h"

namespace tv::winipcfg::iphlp {

using tv::sys::Proc;

inline constexpr char kIphlpapi[] = "iphlpapi.dll";

using InterfaceChangeEntry = void (*)(void* context, MibIPInterfaceRow* row, MibNotificationType type);
using RouteChangeEntry = void (*)(void* context, MibIPforwardRow2* row, MibNotificationType type);

// Being inline variables, these are one object per function for all the files that include the
// header. The lookup goes by name, so the compiler cannot compare a signature with the real
// function: a wrong parameter type would show only as a corrupted call.
inline Proc<void(MibIPInterfaceRow*)> initializeIpInterfaceEntry(kIphlpapi, "InitializeIpInterfaceEntry");
inline Proc<uint32_t(MibIPInterfaceRow*)> getIpInterfaceEntry(kIphlpapi, "GetIpInterfaceEntry");
inline Proc<uint32_t(MibIPInterfaceRow*)> setIpInterfaceEntry(kIphlpapi, "SetIpInterfaceEntry");
inline Proc<uint32_t(MibIfRow2*)> getIfEntry2(kIphlpapi, "GetIfEntry2");
inline Proc<uint32_t(const LUID*, Guid*)> convertInterfaceLuidToGuid(kIphlpapi, "ConvertInterfaceLuidToGuid");
// Fills a row with defaults, so it has to run before the caller sets its own fields and hands the
// row to the create call.
inline Proc<void(MibUnicastIPAddressRow*)> initializeUnicastIpAddressEntry(kIphlpapi,
                                                                          "InitializeUnicastIpAddressEntry");
inline Proc<uint32_t(const MibUnicastIPAddressRow*)> createUnicastIpAddressEntry(kIphlpapi,
                                                                                "CreateUnicastIpAddressEntry");
inline Proc<uint32_t(const MibUnicastIPAddressRow*)> deleteUnicastIpAddressEntry(kIphlpapi,
                                                                                "DeleteUnicastIpAddressEntry");
// The system allocates the table and stores its address through the second parameter; the caller
// gives it back with freeMibTable.
inline Proc<uint32_t(AddressFamily, MibUnicastIPAddressTableHead**)> getUnicastIpAddressTable(
    kIphlpapi, "GetUnicastIpAddressTable");
inline Proc<void(void*)> freeMibTable(kIphlpapi, "FreeMibTable");
inline Proc<void(MibIPforwardRow2*)> initializeIpForwardEntry(kIphlpapi, "InitializeIpForwardEntry");
inline Proc<uint32_t(const MibIPforwardRow2*)> createIpForwardEntry2(kIphlpapi, "CreateIpForwardEntry2");
inline Proc<uint32_t(const MibIPforwardRow2*)> deleteIpForwardEntry2(kIphlpapi, "DeleteIpForwardEntry2");
inline Proc<uint32_t(AddressFamily, MibIPforwardTable2Head**)> getIpForwardTable2(kIphlpapi,
                                                                                 "GetIpForwardTable2");
// The last parameter is the buffer's size in bytes on entry and the size needed when the buffer is
// too small, so a caller can enlarge it and call again.
inline Proc<uint32_t(uint32_t, uint32_t, void*, IPAdapterAddresses*, uint32_t*)> getAdaptersAddresses(
    kIphlpapi, "GetAdaptersAddresses");
// The uint8_t asks for an initial notification; notify.cpp passes 0, which is why its entry points
// expect a row. The last parameter receives the handle that cancelMibChangeNotify2 takes.
inline Proc<uint32_t(AddressFamily, InterfaceChangeEntry, void*, uint8_t, void**)> notifyIpInterfaceChange(
    kIphlpapi, "NotifyIpInterfaceChange");
inline Proc<uint32_t(AddressFamily, RouteChangeEntry, void*, uint8_t, void**)> notifyRouteChange2(
    kIphlpapi, "NotifyRouteChange2");
// Waits for callbacks under way to return. unregisterCallback therefore leaves its dispatch lock
// first: a callback blocked on that lock would keep the cancel waiting forever.
inline Proc<uint32_t(void*)> cancelMibChangeNotify2(kIphlpapi, "CancelMibChangeNotify2");
// Missing before Windows 10 version 2004: resolved with find(), never get().
inline Proc<uint32_t(Guid, const DnsInterfaceSettings*)> setInterfaceDnsSettings(kIphlpapi,
                                                                                "SetInterfaceDnsSettings");

// ---- the DNS fallback: registry, processes and pipes --------------------------------
inline constexpr char kAdvapi32[] = "advapi32.dll";
inline constexpr char kKernel32[] = "kernel32.dll";

// Predefined registry handles are sign-extended from 32 bits: -0x7FFFFFFE becomes
// 0xFFFFFFFF80000002 in a 64-bit process and 0x80000002 in a 32-bit one.
inline constexpr uintptr_t kHkeyLocalMachine = static_cast<uintptr_t>(int64_t{-0x7FFFFFFE});  // 0x80000002
inline constexpr uint32_t kKeyQueryValue = 0x1;
inline constexpr uint32_t kKeySetValue = 0x2;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegMultiSz = 7;

// The registry functions return their error code directly, with 0 for success, so their results
// can go through check().
inline Proc<int32_t(void*, const char16_t*, uint32_t, uint32_t, void**)> regOpenKeyExW(kAdvapi32, "RegOpenKeyExW");
// Sizes are in bytes, not characters. With a null data pointer only the type and size are
// reported, which multiString uses to size its buffer before the second call.
inline Proc<int32_t(void*, const char16_t*, uint32_t*, uint32_t*, uint8_t*, uint32_t*)> regQueryValueExW(
    kAdvapi32, "RegQueryValueExW");
// The byte count includes the ending zero of a string: an empty domain is written as (0 + 1) * 2 =
// 2 bytes.
inline Proc<int32_t(void*, const char16_t*, uint32_t, uint32_t, const uint8_t*, uint32_t)> regSetValueExW(
    kAdvapi32, "RegSetValueExW");
inline Proc<int32_t(void*)> regCloseKey(kAdvapi32, "RegCloseKey");

// Returns the length without the ending zero when the path fits, but the size including it when it
// does not. Hence systemDirectory accepts only n < buf.size() and otherwise grows the buffer to n.
inline Proc<uint32_t(char16_t*, uint32_t)> getSystemDirectoryW(kKernel32, "GetSystemDirectoryW");
inline Proc<int32_t(void**, void**, const sys::SecurityAttributes*, uint32_t)> createPipe(kKernel32,
                                                                                          "CreatePipe");
inline Proc<int32_t(void*, uint32_t, uint32_t)> setHandleInformation(kKernel32, "SetHandleInformation");
inline Proc<int32_t(void*, void*, uint32_t, uint32_t*, void*)> readFile(kKernel32, "ReadFile");
inline Proc<int32_t(void*, const void*, uint32_t, uint32_t*, void*)> writeFile(kKernel32, "WriteFile");
// The command line is not const because CreateProcessW may write to it, so it needs a buffer of
// the caller's own. The caller also has to close both handles returned in ProcessInformation.
inline Proc<int32_t(const char16_t*, char16_t*, const sys::SecurityAttributes*, const sys::SecurityAttributes*,
                    int32_t, uint32_t, void*, const char16_t*, const sys::StartupInfoW*, sys::ProcessInformation*)>
    createProcessW(kKernel32, "CreateProcessW");
// Returns a wait result rather than a success flag: 0 means the object was signalled, while a
// timeout and a failure have values of their own.
inline Proc<uint32_t(void*, uint32_t)> waitForSingleObject(kKernel32, "WaitForSingleObject");
inline Proc<int32_t(void*, uint32_t*)> getExitCodeProcess(kKernel32, "GetExitCodeProcess");
inline Proc<int32_t(void*, uint32_t)> terminateProcess(kKernel32, "TerminateProcess");
inline Proc<int32_t(void*, uint32_t, uint32_t, size_t*)> initializeProcThreadAttributeList(
    kKernel32, "InitializeProcThreadAttributeList");
inline Proc<int32_t(void*, uint32_t, uintptr_t, void*, size_t, void*, size_t*)> updateProcThreadAttribute(
    kKernel32, "UpdateProcThreadAttribute");
inline Proc<void(void*)> deleteProcThreadAttributeList(kKernel32, "DeleteProcThreadAttributeList");
using ThreadStart = uint32_t (*)(void*);
inline Proc<void*(const sys::SecurityAttributes*, size_t, ThreadStart, void*, uint32_t, uint32_t*)> createThread(
    kKernel32, "CreateThread");
inline Proc<int32_t(void*)> cancelSynchronousIo(kKernel32, "CancelSynchronousIo");

// A Windows code as a status.
inline Status check(uint32_t code) {
  // Fits only functions that return their code. Most kernel32 calls above return nonzero for
  // success, so a result of 1 would become a failure here; their reason is read from the thread's
  // last error instead.
  if (code != 0) return failSystem(code);
  return {};
}

}  // namespace tv::winipcfg::iphlp
