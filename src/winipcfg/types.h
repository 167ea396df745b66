// IP Helper records, declared field for field as Windows lays them out so
// that they can be handed to the system functions as they are. Their member
// functions add no data: the layouts stay Windows' own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sys/error.h"
#include "sys/guid.h"

namespace tv::winipcfg {

using LUID = uint64_t;
using AddressFamily = uint16_t;
inline constexpr AddressFamily AF_UNSPEC_ = 0;
inline constexpr AddressFamily AF_INET_ = 2;
// Windows' own number; other systems use different values for this family, so it cannot be
// exchanged for theirs.
inline constexpr AddressFamily AF_INET6_ = 23;

using IfOperStatus = uint32_t;
// The only operational state named here; a field of this type may hold other values.
inline constexpr IfOperStatus IfOperStatusUp = 1;
using MibNotificationType = uint32_t;
inline constexpr MibNotificationType MibParameterNotification = 0;
inline constexpr MibNotificationType MibAddInstance = 1;
inline constexpr MibNotificationType MibDeleteInstance = 2;
// Comes without a row. The subscriptions do not ask for it, and dispatch returns early on a null
// row.
inline constexpr MibNotificationType MibInitialNotification = 3;

// An address with its mask, as callers pass them: each 4 or 16 bytes.
struct IPNet {
  std::vector<uint8_t> IP;
  // Bytes of the mask, not a prefix length; SetIPNet converts it when a row is filled.
  std::vector<uint8_t> Mask;
  // Compares the bytes as they are, so the 4-byte and the 16-byte form of one IPv4 address are
  // unequal.
  friend bool operator==(const IPNet&, const IPNet&) = default;
};

// One route to add with SetRoutesForFamily.
struct RouteSpec {
  IPNet Destination;
  std::vector<uint8_t> NextHop;
  uint32_t Metric = 0;
  friend bool operator==(const RouteSpec&, const RouteSpec&) = default;
};

// SOCKADDR_INET: the family, then 26 bytes of family-specific data.
//   AF_INET:  port(2) address(4) zero(8)
//   AF_INET6: port(2) flowinfo(4) address(16) scope id(4)
struct alignas(4) RawSockaddrInet {
  // Decides how data is read: IP() returns an empty vector for a value other than AF_INET_ and
  // AF_INET6_.
  uint16_t Family;
  // Sized for the longer layout, IPv6: 2 + 4 + 16 + 4 = 26.
  uint8_t data[26];

  // AF_INET for an address with an IPv4 form, else AF_INET6 for a 16-byte
  // one; ERROR_INVALID_PARAMETER (87) for any other length. The port is
  // stored as given.
  Status SetIP(std::span<const uint8_t> ip, uint16_t port);
  // The address bytes: 4 for AF_INET, 16 for AF_INET6, none otherwise.
  std::vector<uint8_t> IP() const;
};
// The members alone would need only 2-byte alignment. Without alignas(4), IPAddressPrefix would
// shrink from 32 to 30 bytes and the fields behind it could move.
static_assert(sizeof(RawSockaddrInet) == 28 && alignof(RawSockaddrInet) == 4);

struct IPAddressPrefix {  // IP_ADDRESS_PREFIX
  RawSockaddrInet Prefix;
  // Follows the 28-byte address; 3 bytes of padding bring the record to 32.
  uint8_t PrefixLength;

  Status SetIPNet(const IPNet& net);
};
static_assert(sizeof(IPAddressPrefix) == 32);
static_assert(offsetof(IPAddressPrefix, PrefixLength) == 28);

// One address on one interface. Call Init() before filling in fields, since it writes the system's
// defaults over the row; then set the address and the interface, and call Create().
struct MibUnicastIPAddressRow {  // MIB_UNICASTIPADDRESS_ROW
  RawSockaddrInet Address;
  // Needs 8-byte alignment, so 4 bytes of padding follow the 28-byte address and it starts at 32.
  LUID InterfaceLUID;
  uint32_t InterfaceIndex;
  uint32_t PrefixOrigin;
  uint32_t SuffixOrigin;
  uint32_t ValidLifetime;
  uint32_t PreferredLifetime;
  uint8_t OnLinkPrefixLength;
  uint8_t SkipAsSource;
  uint32_t DadState;
  uint32_t ScopeId;
  int64_t CreationTimeStamp;

  void Init();  // InitializeUnicastIpAddressEntry
  Status Create() const;
  Status Delete() const;
};
// The size is also the stride with which MibTable's span walks the system's table, so a wrong size
// would misread the rows after the first.
static_assert(sizeof(MibUnicastIPAddressRow) == 80);
static_assert(offsetof(MibUnicastIPAddressRow, InterfaceLUID) == 32);
static_assert(offsetof(MibUnicastIPAddressRow, OnLinkPrefixLength) == 60);
static_assert(offsetof(MibUnicastIPAddressRow, DadState) == 64);
static_assert(offsetof(MibUnicastIPAddressRow, CreationTimeStamp) == 72);

// One route. As with the address row, Init() comes first, then the fields, then Create(). Rows
// copied out of the system's table hold their addresses inline, so they stay valid after the table
// is freed.
struct MibIPforwardRow2 {  // MIB_IPFORWARD_ROW2
  LUID InterfaceLUID;
  uint32_t InterfaceIndex;
  IPAddressPrefix DestinationPrefix;
  RawSockaddrInet NextHop;
  uint8_t SitePrefixLength;
  uint32_t ValidLifetime;
  uint32_t PreferredLifetime;
  // Windows adds the interface's own metric to this one when it compares routes.
  uint32_t Metric;
  uint32_t Protocol;
  uint8_t Loopback;
  uint8_t AutoconfigureAddress;
  uint8_t Publish;
  uint8_t Immortal;
  uint32_t Age;
  uint32_t Origin;

  void Init();  // InitializeIpForwardEntry
  Status Create() const;
  Status Delete() const;
};
static_assert(sizeof(MibIPforwardRow2) == 104);
// 8 bytes of LUID and 4 of index put the prefix at 12; its 32 bytes then put NextHop at 44.
static_assert(offsetof(MibIPforwardRow2, DestinationPrefix) == 12);
static_assert(offsetof(MibIPforwardRow2, NextHop) == 44);
static_assert(offsetof(MibIPforwardRow2, SitePrefixLength) == 72);
static_assert(offsetof(MibIPforwardRow2, Metric) == 84);
static_assert(offsetof(MibIPforwardRow2, Origin) == 100);

// IP settings of one interface for one address family, so IPv4 and IPv6 have separate rows. To
// change a setting, fill the row with get(), alter the fields and call Set(): the whole row is
// written, not only what changed.
struct MibIPInterfaceRow {  // MIB_IPINTERFACE_ROW
  AddressFamily Family;
  LUID InterfaceLUID;
  uint32_t InterfaceIndex;
  uint32_t MaxReassemblySize;
  uint64_t InterfaceIdentifier;
  uint32_t MinRouterAdvertisementInterval;
  uint32_t MaxRouterAdvertisementInterval;
  uint8_t AdvertisingEnabled;
  uint8_t ForwardingEnabled;
  uint8_t WeakHostSend;
  uint8_t WeakHostReceive;
  // Must be 0 for a value in Metric to take effect; otherwise Windows computes the metric itself.
  uint8_t UseAutomaticMetric;
  uint8_t UseNeighborUnreachabilityDetection;
  uint8_t ManagedAddressConfigurationSupported;
  uint8_t OtherStatefulConfigurationSupported;
  uint8_t AdvertiseDefaultRoute;
  int32_t RouterDiscoveryBehavior;
  uint32_t DadTransmits;
  uint32_t BaseReachableTime;
  uint32_t RetransmitTime;
  uint32_t PathMTUDiscoveryTimeout;
  int32_t LinkLocalAddressBehavior;
  uint32_t LinkLocalAddressTimeout;
  uint32_t ZoneIndices[16];
  // Checked by get() against the family's width, because Windows refuses a larger value in Set().
  uint32_t SitePrefixLength;
  uint32_t Metric;
  uint32_t NLMTU;
  uint8_t Connected;
  uint8_t SupportsWakeUpPatterns;
  uint8_t SupportsNeighborDiscovery;
  uint8_t SupportsRouterDiscovery;
  uint32_t ReachableTime;
  uint8_t TransmitOffload;
  uint8_t ReceiveOffload;
  uint8_t DisableDefaultRoutes;

  void Init();  // InitializeIpInterfaceEntry
  // Reads the row named by Family and InterfaceLUID, then clamps
  // SitePrefixLength to the family (IPv4: above 32 reads 0; IPv6: above 128
  // reads 128) so that the row can be written back.
  Status get();
  Status Set() const;
};
static_assert(sizeof(MibIPInterfaceRow) == 168);
static_assert(offsetof(MibIPInterfaceRow, InterfaceLUID) == 8);
static_assert(offsetof(MibIPInterfaceRow, UseAutomaticMetric) == 44);
// The nine one-byte flags from 40 to 48 are followed by 3 bytes of padding, so this 4-byte field
// starts at 52. A flag added or left out could go unnoticed in that padding.
static_assert(offsetof(MibIPInterfaceRow, RouterDiscoveryBehavior) == 52);
static_assert(offsetof(MibIPInterfaceRow, DadTransmits) == 56);
// ZoneIndices starts at 80 and takes 16 * 4 = 64 bytes, hence 144.
static_assert(offsetof(MibIPInterfaceRow, SitePrefixLength) == 144);
static_assert(offsetof(MibIPInterfaceRow, Metric) == 148);
static_assert(offsetof(MibIPInterfaceRow, NLMTU) == 152);
static_assert(offsetof(MibIPInterfaceRow, DisableDefaultRoutes) == 166);

// Link-level state and counters of one interface, independent of the address family. Set
// InterfaceLUID before get(), which overwrites the rest.
struct MibIfRow2 {  // MIB_IF_ROW2
  LUID InterfaceLUID;
  uint32_t InterfaceIndex;
  Guid InterfaceGUID;
  // Room for 256 UTF-16 units and the terminator.
  char16_t Alias[257];
  char16_t Description[257];
  uint32_t PhysicalAddressLength;
  // Only the first PhysicalAddressLength bytes are meaningful.
  uint8_t PhysicalAddress[32];
  uint8_t PermanentPhysicalAddress[32];
  uint32_t MTU;
  uint32_t Type;
  uint32_t TunnelType;
  uint32_t MediaType;
  uint32_t PhysicalMediumType;
  uint32_t AccessType;
  uint32_t DirectionType;
  // Windows declares a set of one-bit flags here; they share this single byte, so test bits and
  // not the whole value.
  uint8_t InterfaceAndOperStatusFlags;
  IfOperStatus OperStatus;
  uint32_t AdminStatus;
  uint32_t MediaConnectState;
  Guid NetworkGUID;
  uint32_t ConnectionType;
  uint64_t TransmitLinkSpeed;
  uint64_t ReceiveLinkSpeed;
  uint64_t InOctets, InUcastPkts, InNUcastPkts, InDiscards, InErrors, InUnknownProtos;
  uint64_t InUcastOctets, InMulticastOctets, InBroadcastOctets;
  uint64_t OutOctets, OutUcastPkts, OutNUcastPkts, OutDiscards, OutErrors;
  uint64_t OutUcastOctets, OutMulticastOctets, OutBroadcastOctets, OutQLen;

  // Reads the row named by InterfaceLUID.
  Status get();
};
static_assert(sizeof(MibIfRow2) == 1352);
static_assert(offsetof(MibIfRow2, Alias) == 28);
// Two names of 514 bytes from 28 reach 1056; the length (4) and two 32-byte addresses then give
// 1124.
static_assert(offsetof(MibIfRow2, MTU) == 1124);
static_assert(offsetof(MibIfRow2, OperStatus) == 1156);
static_assert(offsetof(MibIfRow2, TransmitLinkSpeed) == 1192);
static_assert(offsetof(MibIfRow2, OutQLen) == 1344);

struct SocketAddress {  // SOCKET_ADDRESS
  // In adapter records this points into the same buffer as the record, so it is valid only as long
  // as that buffer.
  void* lpSockaddr;
  int32_t iSockaddrLength;
};
// 8 bytes of pointer, 4 of length and 4 of padding: this holds only with 64-bit pointers, so a
// 32-bit build stops here.
static_assert(sizeof(SocketAddress) == 16);

struct IPAdapterUnicastAddress {  // IP_ADAPTER_UNICAST_ADDRESS_LH
  uint32_t Length;
  uint32_t Flags;
  // Next address of the same adapter; null ends the list.
  IPAdapterUnicastAddress* Next;
  SocketAddress Address;
  uint32_t PrefixOrigin;
  uint32_t SuffixOrigin;
  uint32_t DadState;
  uint32_t ValidLifetime;
  uint32_t PreferredLifetime;
  uint32_t LeaseLifetime;
  uint8_t OnLinkPrefixLength;
};
static_assert(sizeof(IPAdapterUnicastAddress) == 64);
static_assert(offsetof(IPAdapterUnicastAddress, OnLinkPrefixLength) == 56);

// One adapter in the list filled by GetAdaptersAddresses. Its pointers lead into that one buffer,
// so copying a record does not copy what it refers to; the returned AdapterAddressesList is given
// shared ownership of the buffer for this reason.
struct IPAdapterAddresses {  // IP_ADAPTER_ADDRESSES_LH
  uint32_t Length;
  uint32_t IfIndex;
  // Followed until null to collect the records; they need not be evenly spaced, so do not index
  // them as an array.
  IPAdapterAddresses* Next;
  // Narrow characters, unlike the UTF-16 suffix, description and friendly name below.
  char* AdapterName;
  IPAdapterUnicastAddress* FirstUnicastAddress;
  void* FirstAnycastAddress;
  void* FirstMulticastAddress;
  void* FirstDNSServerAddress;
  char16_t* DNSSuffix;
  char16_t* Description;
  char16_t* FriendlyName;
  uint8_t PhysicalAddress[8];
  uint32_t PhysicalAddressLength;
  uint32_t Flags;
  uint32_t MTU;
  uint32_t IfType;
  IfOperStatus OperStatus;
  uint32_t IPv6IfIndex;
  uint32_t ZoneIndices[16];
  void* FirstPrefix;
  uint64_t TransmitLinkSpeed;
  uint64_t ReceiveLinkSpeed;
  void* FirstWINSServerAddress;
  void* FirstGatewayAddress;
  uint32_t IPv4Metric;
  uint32_t IPv6Metric;
  LUID Luid;
  SocketAddress DHCPv4Server;
  uint32_t CompartmentID;
  Guid NetworkGUID;
  uint32_t ConnectionType;
  uint32_t TunnelType;
  SocketAddress DHCPv6Server;
  uint8_t DHCPv6ClientDUID[130];
  uint32_t DHCPv6ClientDUIDLength;
  uint32_t DHCPv6IAID;
  void* FirstDNSSuffix;
};
static_assert(sizeof(IPAdapterAddresses) == 448);
static_assert(offsetof(IPAdapterAddresses, OperStatus) == 104);
static_assert(offsetof(IPAdapterAddresses, Luid) == 224);
static_assert(offsetof(IPAdapterAddresses, DHCPv6Server) == 280);
static_assert(offsetof(IPAdapterAddresses, FirstDNSSuffix) == 440);

// DNS_INTERFACE_SETTINGS, the record of SetInterfaceDnsSettings.
inline constexpr uint32_t DNS_INTERFACE_SETTINGS_VERSION1 = 1;
// Selects the family the settings apply to and combines with the other bits: IPv6 servers with a
// search list are 0x1 | 0x2 | 0x4 = 0x7.
inline constexpr uint64_t DNS_SETTING_IPV6 = 0x1;
inline constexpr uint64_t DNS_SETTING_NAMESERVER = 0x2;
inline constexpr uint64_t DNS_SETTING_SEARCHLIST = 0x4;
inline constexpr uint64_t DNS_SETTING_DOMAIN = 0x20;

// Only fields whose bit is set in Flags are applied, so a filled string without its bit changes
// nothing. The strings belong to the caller and must live through the call.
struct DnsInterfaceSettings {
  uint32_t Version;
  uint64_t Flags;
  char16_t* Domain;
  // One string for the whole list of servers, not an array.
  char16_t* NameServer;
  char16_t* SearchList;
  uint32_t RegistrationEnabled;
  uint32_t RegisterAdapterName;
  uint32_t EnableLLMNR;
  uint32_t QueryAdapterName;
  char16_t* ProfileNameServer;
};
static_assert(sizeof(DnsInterfaceSettings) == 64);
static_assert(offsetof(DnsInterfaceSettings, Flags) == 8);
static_assert(offsetof(DnsInterfaceSettings, NameServer) == 24);
static_assert(offsetof(DnsInterfaceSettings, RegistrationEnabled) == 40);
static_assert(offsetof(DnsInterfaceSettings, ProfileNameServer) == 56);

// The system tables of GetUnicastIpAddressTable and GetIpForwardTable2: an
// entry count, then the rows at the next 8-byte boundary.
struct MibUnicastIPAddressTableHead {
  uint32_t NumEntries;
  // Declared with one row, but NumEntries rows follow in the system's allocation: row i lies at 8
  // + i * 80, so row 2 is at 168. Copying the head by value would lose the rows after the first.
  MibUnicastIPAddressRow Table[1];
};
static_assert(offsetof(MibUnicastIPAddressTableHead, Table) == 8);
struct MibIPforwardTable2Head {
  uint32_t NumEntries;
  // The same scheme with 104-byte rows: row 2 lies at 8 + 2 * 104 = 216.
  MibIPforwardRow2 Table[1];
};
static_assert(offsetof(MibIPforwardTable2Head, Table) == 8);

// MIB_IPINTERFACE_ROW's router discovery values.
inline constexpr int32_t RouterDiscoveryDisabled = 0;
inline constexpr int32_t RouterDiscoveryEnabled = 1;
inline constexpr int32_t RouterDiscoveryDhcp = 2;
// Tells Set() to leave the current behaviour alone; being negative, it is why the field is a
// signed int32_t.
inline constexpr int32_t RouterDiscoveryUnchanged = -1;

}  // namespace tv::winipcfg
