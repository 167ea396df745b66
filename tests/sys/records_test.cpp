// The record layouts are checked at compile time where they are declared;
// including them here makes every target compile those checks.
#include <gtest/gtest.h>

#include "firewall/types.h"
#include "winipcfg/types.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <fwpmu.h>

// On Windows the system headers are at hand: compare with them too.
static_assert(sizeof(tv::winipcfg::RawSockaddrInet) == sizeof(SOCKADDR_INET));
static_assert(sizeof(tv::winipcfg::MibUnicastIPAddressRow) == sizeof(MIB_UNICASTIPADDRESS_ROW));
static_assert(sizeof(tv::winipcfg::MibIPforwardRow2) == sizeof(MIB_IPFORWARD_ROW2));
static_assert(sizeof(tv::winipcfg::MibIPInterfaceRow) == sizeof(MIB_IPINTERFACE_ROW));
static_assert(sizeof(tv::winipcfg::MibIfRow2) == sizeof(MIB_IF_ROW2));
static_assert(sizeof(tv::winipcfg::IPAdapterAddresses) == sizeof(IP_ADAPTER_ADDRESSES_LH));
static_assert(sizeof(tv::winipcfg::IPAdapterUnicastAddress) == sizeof(IP_ADAPTER_UNICAST_ADDRESS_LH));
static_assert(offsetof(tv::winipcfg::MibIPInterfaceRow, NLMTU) == offsetof(MIB_IPINTERFACE_ROW, NlMtu));
static_assert(offsetof(tv::winipcfg::IPAdapterAddresses, Luid) == offsetof(IP_ADAPTER_ADDRESSES_LH, Luid));
static_assert(sizeof(tv::firewall::wtFwpmFilter0) == sizeof(FWPM_FILTER0));
static_assert(sizeof(tv::firewall::wtFwpmSession0) == sizeof(FWPM_SESSION0));
static_assert(sizeof(tv::firewall::wtFwpmProvider0) == sizeof(FWPM_PROVIDER0));
static_assert(sizeof(tv::firewall::wtFwpmSublayer0) == sizeof(FWPM_SUBLAYER0));
static_assert(sizeof(tv::firewall::wtFwpmFilterCondition0) == sizeof(FWPM_FILTER_CONDITION0));
static_assert(sizeof(tv::firewall::wtFwpV6AddrAndMask) == sizeof(FWP_V6_ADDR_AND_MASK));
#endif
