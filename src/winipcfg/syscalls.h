// The IP Helper functions this package calls, resolved by name from
// iphlpapi.dll on first use. Each returns a Windows code (0 = success)
// unless it returns nothing.
#pragma once

#include <cstdint>

#include "sys/guid.h"
#include "sys/seam.h"
#include "winipcfg/types.h"

namespace tv::winipcfg::iphlp {

using tv::sys::Proc;

inline constexpr char kIphlpapi[] = "iphlpapi.dll";

using InterfaceChangeEntry = void (*)(void* context, MibIPInterfaceRow* row, MibNotificationType type);
using RouteChangeEntry = void (*)(void* context, MibIPforwardRow2* row, MibNotificationType type);

inline Proc<void(MibIPInterfaceRow*)> initializeIpInterfaceEntry(kIphlpapi, "InitializeIpInterfaceEntry");
inline Proc<uint32_t(MibIPInterfaceRow*)> getIpInterfaceEntry(kIphlpapi, "GetIpInterfaceEntry");
inline Proc<uint32_t(MibIPInterfaceRow*)> setIpInterfaceEntry(kIphlpapi, "SetIpInterfaceEntry");
inline Proc<uint32_t(MibIfRow2*)> getIfEntry2(kIphlpapi, "GetIfEntry2");
inline Proc<uint32_t(const LUID*, Guid*)> convertInterfaceLuidToGuid(kIphlpapi, "ConvertInterfaceLuidToGuid");
inline Proc<void(MibUnicastIPAddressRow*)> initializeUnicastIpAddressEntry(kIphlpapi,
                                                                          "InitializeUnicastIpAddressEntry");
inline Proc<uint32_t(const MibUnicastIPAddressRow*)> createUnicastIpAddressEntry(kIphlpapi,
                                                                                "CreateUnicastIpAddressEntry");
inline Proc<uint32_t(const MibUnicastIPAddressRow*)> deleteUnicastIpAddressEntry(kIphlpapi,
                                                                                "DeleteUnicastIpAddressEntry");
inline Proc<uint32_t(AddressFamily, MibUnicastIPAddressTableHead**)> getUnicastIpAddressTable(
    kIphlpapi, "GetUnicastIpAddressTable");
inline Proc<void(void*)> freeMibTable(kIphlpapi, "FreeMibTable");
inline Proc<void(MibIPforwardRow2*)> initializeIpForwardEntry(kIphlpapi, "InitializeIpForwardEntry");
inline Proc<uint32_t(const MibIPforwardRow2*)> createIpForwardEntry2(kIphlpapi, "CreateIpForwardEntry2");
inline Proc<uint32_t(const MibIPforwardRow2*)> deleteIpForwardEntry2(kIphlpapi, "DeleteIpForwardEntry2");
inline Proc<uint32_t(AddressFamily, MibIPforwardTable2Head**)> getIpForwardTable2(kIphlpapi,
                                                                                 "GetIpForwardTable2");
inline Proc<uint32_t(uint32_t, uint32_t, void*, IPAdapterAddresses*, uint32_t*)> getAdaptersAddresses(
    kIphlpapi, "GetAdaptersAddresses");
inline Proc<uint32_t(AddressFamily, InterfaceChangeEntry, void*, uint8_t, void**)> notifyIpInterfaceChange(
    kIphlpapi, "NotifyIpInterfaceChange");
inline Proc<uint32_t(AddressFamily, RouteChangeEntry, void*, uint8_t, void**)> notifyRouteChange2(
    kIphlpapi, "NotifyRouteChange2");
inline Proc<uint32_t(void*)> cancelMibChangeNotify2(kIphlpapi, "CancelMibChangeNotify2");
// Missing before Windows 10 version 2004: resolved with find(), never get().
inline Proc<uint32_t(Guid, const DnsInterfaceSettings*)> setInterfaceDnsSettings(kIphlpapi,
                                                                                "SetInterfaceDnsSettings");

// A Windows code as a status.
inline Status check(uint32_t code) {
  if (code != 0) return failSystem(code);
  return {};
}

}  // namespace tv::winipcfg::iphlp
