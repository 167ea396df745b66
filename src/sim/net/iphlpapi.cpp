// iphlpapi.dll over the simulated network stack: interface rows, unicast
// addresses, routes, the adapter address list, change notifications and
// SetInterfaceDnsSettings. Every call is recorded for tests, and a test can
// make the next call of a procedure fail.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "sim/gate.h"
#include "sim/libraries.h"
#include "sim/net/net_control.h"
#include "sim/net/netstack.h"
#include "sys/addr.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

using namespace winipcfg;
using net::control::Call;
using net::control::DnsSettingsCall;

constexpr char kLibrary[] = "iphlpapi.dll";
constexpr uint32_t kErrorNoData = 232;
constexpr uint32_t kGaaSkipUnicast = 0x1;
constexpr uint32_t kGaaSkipFriendlyName = 0x20;

// The state shared by the procedures and the test controls below, guarded by the one mutex `mu`.
// It is not recursive, so code that holds it must not call `enter`, `makeTable` or a control that
// locks for itself.
struct Record {
  std::mutex mu;
  std::vector<Call> calls;
  std::vector<DnsSettingsCall> dnsCalls;
  // Holds at most one planted failure per procedure; the entry is erased when it fires.
  std::map<std::string, std::pair<unsigned, uint32_t>> failures;  // proc -> (skip, code)
  // Tables handed out and not yet freed; `freeMibTable` frees only pointers found here.
  std::set<void*> tables;
  std::map<void*, uint64_t> notifications;  // handle -> stack subscription
};

Record& rec() {
  static auto* r = new Record;  // notifications may outlive static destruction
  return *r;
}

// Records the call; the code it must fail with, or 0.
uint32_t enter(const char* proc, uint64_t luid = 0, std::string detail = {}) {
  // Runs when the gate has let the call through, so a call failed by the fault plan in
  // sim/faults.h is neither recorded here nor counted against `skip`. With a failure planted as
  // (2, code), the first two calls lower the count to 1 and 0 and go ahead, and the third returns
  // the code.
  std::lock_guard lock(rec().mu);
  // Recorded before the failure lookup, so a call that is made to fail still shows up in
  // `calls()`.
  rec().calls.push_back(Call{proc, luid, std::move(detail)});
  auto it = rec().failures.find(proc);
  if (it == rec().failures.end()) return 0;
  if (it->second.first > 0) {
    --it->second.first;
    return 0;
  }
  uint32_t code = it->second.second;
  // A planted failure fires once; the next call of the procedure goes through again.
  rec().failures.erase(it);
  return code;
}

std::string addressText(const RawSockaddrInet& a) { return net::textOf(a); }

// ---- rows ------------------------------------------------------------------------
void initializeIpInterfaceEntry(MibIPInterfaceRow* row) {
  // The procedure returns nothing, so the code from `enter` is dropped: a failure planted for it
  // is used up without effect.
  enter("InitializeIpInterfaceEntry");
  std::memset(row, 0, sizeof *row);
  row->RouterDiscoveryBehavior = RouterDiscoveryUnchanged;
  row->LinkLocalAddressBehavior = -1;  // LinkLocalAddressUnchanged
}

uint32_t getIpInterfaceEntry(MibIPInterfaceRow* row) {
  // A null row is refused before `enter`, because the record needs the row's LUID. Such a call is
  // not recorded and uses up no planted failure.
  if (!row) return ERROR_INVALID_PARAMETER;
  if (uint32_t code = enter("GetIpInterfaceEntry", row->InterfaceLUID, std::to_string(row->Family))) return code;
  return net::getIpInterface(*row);
}

uint32_t setIpInterfaceEntry(MibIPInterfaceRow* row) {
  if (!row) return ERROR_INVALID_PARAMETER;
  // Captures the values as the caller passed them, before the stack sees the row. Tests read this
  // text, so its format matters to them: for example "family=2 metric=5 auto=0 mtu=1420".
  std::string detail = "family=" + std::to_string(row->Family) + " metric=" + std::to_string(row->Metric) +
                       " auto=" + std::to_string(row->UseAutomaticMetric) + " mtu=" + std::to_string(row->NLMTU);
  if (uint32_t code = enter("SetIpInterfaceEntry", row->InterfaceLUID, detail)) return code;
  return net::setIpInterface(*row);
}

uint32_t getIfEntry2(MibIfRow2* row) {
  if (!row) return ERROR_INVALID_PARAMETER;
  if (uint32_t code = enter("GetIfEntry2", row->InterfaceLUID)) return code;
  // The LUID wins when both keys are set; the index is consulted only when the LUID is zero.
  auto i = row->InterfaceLUID ? net::findInterface(row->InterfaceLUID) : net::findInterfaceByIndex(row->InterfaceIndex);
  if (!i) return ERROR_FILE_NOT_FOUND;
  // Wipes the lookup keys too, so it has to come after the search; both are then filled in again
  // from the interface found.
  std::memset(row, 0, sizeof *row);
  row->InterfaceLUID = i->luid;
  row->InterfaceIndex = i->index;
  row->InterfaceGUID = i->guid;
  // Cut to 256 UTF-16 units, the longest interface string Windows allows. The copies below bring
  // no terminator and rely on the zeroing above for it.
  auto alias = utf8::toUtf16(i->alias).substr(0, 256);
  std::memcpy(row->Alias, alias.data(), alias.size() * 2);
  std::memcpy(row->Description, alias.data(), alias.size() * 2);
  row->MTU = i->mtu;
  row->Type = i->type;
  row->OperStatus = i->operStatus;
  // Administratively up (1) whatever the operational state, so an adapter that is down looks
  // disconnected, not disabled.
  row->AdminStatus = 1;
  // 1 is connected and 2 is disconnected, in Windows' NET_IF_MEDIA_CONNECT_STATE.
  row->MediaConnectState = i->operStatus == net::kOperUp ? 1 : 2;
  // In bits per second: every interface claims 1 Gbit/s both ways.
  row->TransmitLinkSpeed = row->ReceiveLinkSpeed = 1000000000;
  return 0;
}

uint32_t convertInterfaceLuidToGuid(const LUID* luid, Guid* guid) {
  if (!luid || !guid) return ERROR_INVALID_PARAMETER;
  if (uint32_t code = enter("ConvertInterfaceLuidToGuid", *luid)) return code;
  auto i = net::findInterface(*luid);
  // An unknown LUID is an invalid parameter here, whereas `getIfEntry2` answers
  // ERROR_FILE_NOT_FOUND.
  if (!i) return ERROR_INVALID_PARAMETER;
  *guid = i->guid;
  return 0;
}

// ---- addresses and routes ------------------------------------------------------------
void initializeUnicastIpAddressEntry(MibUnicastIPAddressRow* row) {
  enter("InitializeUnicastIpAddressEntry");
  std::memset(row, 0, sizeof *row);
  row->PrefixOrigin = 1;  // IpPrefixOriginManual
  row->SuffixOrigin = 1;  // IpSuffixOriginManual
  // All bits set means an infinite lifetime.
  row->ValidLifetime = row->PreferredLifetime = 0xFFFFFFFF;
  // 255 is longer than any real prefix (32 bits for IPv4, 128 for IPv6), so it marks the length as
  // not chosen yet.
  row->OnLinkPrefixLength = 0xFF;
}

std::string addressDetail(const MibUnicastIPAddressRow& row) {
  return addressText(row.Address) + "/" + std::to_string(row.OnLinkPrefixLength);
}

uint32_t createUnicastIpAddressEntry(const MibUnicastIPAddressRow* row) {
  if (!row) return ERROR_INVALID_PARAMETER;
  if (uint32_t code = enter("CreateUnicastIpAddressEntry", row->InterfaceLUID, addressDetail(*row))) return code;
  return net::createAddress(*row);
}

uint32_t deleteUnicastIpAddressEntry(const MibUnicastIPAddressRow* row) {
  if (!row) return ERROR_INVALID_PARAMETER;
  if (uint32_t code = enter("DeleteUnicastIpAddressEntry", row->InterfaceLUID, addressDetail(*row))) return code;
  return net::deleteAddress(*row);
}

// A MIB table: the count, then the rows at offset 8.
template <class Head, class Row>
Head* makeTable(const std::vector<Row>& rows) {
  // With no rows this is only the offset of `Table`, less than a whole `Head`; the `max` below
  // keeps the block large enough to be used as one.
  size_t size = offsetof(Head, Table) + sizeof(Row) * rows.size();
  // Allocated with `calloc` because `freeMibTable` releases it with `std::free`; the two must
  // change together.
  auto* head = static_cast<Head*>(std::calloc(1, std::max(size, sizeof(Head))));
  head->NumEntries = static_cast<uint32_t>(rows.size());
  // An empty vector may have a null `data()`, which `memcpy` must not be given even for zero
  // bytes.
  if (!rows.empty()) std::memcpy(head->Table, rows.data(), sizeof(Row) * rows.size());
  std::lock_guard lock(rec().mu);
  rec().tables.insert(head);
  return head;
}

bool validFamily(AddressFamily f) { return f == AF_UNSPEC_ || f == AF_INET_ || f == AF_INET6_; }

uint32_t getUnicastIpAddressTable(AddressFamily family, MibUnicastIPAddressTableHead** table) {
  // Here `enter` comes before the argument checks, unlike in the row procedures: a call with a bad
  // family or a null `table` is still recorded and can use up a planted failure.
  if (uint32_t code = enter("GetUnicastIpAddressTable", 0, std::to_string(family))) return code;
  if (!table || !validFamily(family)) return ERROR_INVALID_PARAMETER;
  *table = makeTable<MibUnicastIPAddressTableHead>(net::addresses(family));
  return 0;
}

uint32_t getIpForwardTable2(AddressFamily family, MibIPforwardTable2Head** table) {
  if (uint32_t code = enter("GetIpForwardTable2", 0, std::to_string(family))) return code;
  if (!table || !validFamily(family)) return ERROR_INVALID_PARAMETER;
  *table = makeTable<MibIPforwardTable2Head>(net::routes(family));
  return 0;
}

void freeMibTable(void* table) {
  enter("FreeMibTable");
  {
    std::lock_guard lock(rec().mu);
    // Also covers null and a table freed already. The entry is removed before the memory is
    // released: done the other way round, another thread could be given the same address for a new
    // table, and this erase would then drop the new entry.
    if (!rec().tables.erase(table)) return;  // not ours: Windows' heap would complain, we ignore it
  }
  std::free(table);
}

void initializeIpForwardEntry(MibIPforwardRow2* row) {
  enter("InitializeIpForwardEntry");
  std::memset(row, 0, sizeof *row);
  row->ValidLifetime = row->PreferredLifetime = 0xFFFFFFFF;
  row->Protocol = 3;  // MIB_IPPROTO_NETMGMT
  row->Loopback = 1;
  row->AutoconfigureAddress = 1;
  row->Immortal = 0;
}

std::string routeDetail(const MibIPforwardRow2& row) {
  // Builds the text the create and delete records share: destination, slash, prefix length, then "
  // via " the next hop and " metric " the metric.
  return addressText(row.DestinationPrefix.Prefix) + "/" + std::to_string(row.DestinationPrefix.PrefixLength) +
         " via " + addressText(row.NextHop) + " metric " + std::to_string(row.Metric);
}

uint32_t createIpForwardEntry2(const MibIPforwardRow2* row) {
  if (!row) return ERROR_INVALID_PARAMETER;
  if (uint32_t code = enter("CreateIpForwardEntry2", row->InterfaceLUID, routeDetail(*row))) return code;
  return net::createRoute(*row);
}

uint32_t deleteIpForwardEntry2(const MibIPforwardRow2* row) {
  if (!row) return ERROR_INVALID_PARAMETER;
  if (uint32_t code = enter("DeleteIpForwardEntry2", row->InterfaceLUID, routeDetail(*row))) return code;
  return net::deleteRoute(*row);
}

// ---- the adapter address list ----------------------------------------------------------
size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

// Lays the adapters out in `out` (when given) and returns the bytes needed.
size_t layAdapters(uint8_t* out, AddressFamily family, uint32_t flags) {
  // Runs in two modes over the same code. With a null `out` it only advances `at` to measure; with
  // a buffer it also writes. The sizes agree only if every `place` call happens in both modes, so
  // none may depend on `out`.
  size_t at = 0;
  auto place = [&](size_t bytes) -> uint8_t* {
    uint8_t* p = out ? out + at : nullptr;
    // Rounding after each piece keeps the next one 8-byte aligned, as the structures with pointers
    // and 64-bit fields need.
    at = align8(at + bytes);
    return p;
  };
  auto text16 = [&](std::u16string_view s) -> char16_t* {
    auto* p = reinterpret_cast<char16_t*>(place((s.size() + 1) * 2));
    // Null while measuring; the space has been counted by then.
    if (p) std::memcpy(p, s.data(), s.size() * 2), p[s.size()] = 0;
    return p;
  };
  auto all = net::addresses(family);
  IPAdapterAddresses* prev = nullptr;
  for (const auto& i : net::interfaces()) {
    auto* a = reinterpret_cast<IPAdapterAddresses*>(place(sizeof(IPAdapterAddresses)));
    std::string name = registryGuid(i.guid);
    auto* adapterName = reinterpret_cast<char*>(place(name.size() + 1));
    auto alias = utf8::toUtf16(i.alias);
    // When names are skipped the field points to an empty string rather than being null, so a
    // caller can still read it.
    char16_t* friendly = text16(flags & kGaaSkipFriendlyName ? u"" : std::u16string_view(alias));
    char16_t* description = text16(alias);
    char16_t* suffix = text16(u"");
    // False in the measuring pass, where nothing is written or linked.
    if (a) {
      std::memset(a, 0, sizeof *a);
      a->Length = sizeof *a;
      a->IfIndex = i.index;
      a->IPv6IfIndex = i.index;
      a->AdapterName = adapterName;
      std::memcpy(adapterName, name.c_str(), name.size() + 1);
      a->FriendlyName = friendly;
      a->Description = description;
      a->DNSSuffix = suffix;
      a->MTU = i.mtu;
      a->IfType = i.type;
      a->OperStatus = i.operStatus;
      a->Luid = i.luid;
      a->TransmitLinkSpeed = a->ReceiveLinkSpeed = 1000000000;
      MibIPInterfaceRow row{};
      row.InterfaceLUID = i.luid;
      row.Family = AF_INET_;
      // If the interface has no row for the family, the metric stays 0 from the zeroing above.
      if (net::getIpInterface(row) == 0) a->IPv4Metric = row.Metric;
      row.Family = AF_INET6_;
      if (net::getIpInterface(row) == 0) a->IPv6Metric = row.Metric;
      if (prev) prev->Next = a;
      prev = a;
    }
    // Comes after the adapter has been linked, so the flag drops its addresses but not the
    // adapter.
    if (flags & kGaaSkipUnicast) continue;
    IPAdapterUnicastAddress* last = nullptr;
    for (const auto& u : all) {
      if (u.InterfaceLUID != i.luid) continue;
      auto* entry = reinterpret_cast<IPAdapterUnicastAddress*>(place(sizeof(IPAdapterUnicastAddress)));
      // The sizes of `sockaddr_in` (16) and `sockaddr_in6` (28); only that much of the address
      // union is copied.
      int32_t len = u.Address.Family == AF_INET_ ? 16 : 28;
      auto* sa = place(static_cast<size_t>(len));
      // The measuring pass leaves here, after both the entry and its socket address have been
      // counted. Leaving any earlier would make the measured size too small.
      if (!entry) continue;
      std::memset(entry, 0, sizeof *entry);
      entry->Length = sizeof *entry;
      std::memcpy(sa, &u.Address, static_cast<size_t>(len));
      entry->Address = SocketAddress{sa, len};
      entry->PrefixOrigin = u.PrefixOrigin;
      entry->SuffixOrigin = u.SuffixOrigin;
      entry->DadState = u.DadState;
      entry->ValidLifetime = u.ValidLifetime;
      entry->PreferredLifetime = u.PreferredLifetime;
      entry->LeaseLifetime = u.ValidLifetime;
      entry->OnLinkPrefixLength = u.OnLinkPrefixLength;
      // `last` starts null for each adapter, so its first address becomes the head of the list and
      // later ones are appended in the stack's order.
      if (last)
        last->Next = entry;
      else
        a->FirstUnicastAddress = entry;
      last = entry;
    }
  }
  return at;
}

uint32_t getAdaptersAddresses(uint32_t family, uint32_t flags, void* reserved, IPAdapterAddresses* buffer,
                              uint32_t* size) {
  if (uint32_t code = enter("GetAdaptersAddresses", 0,
                            "family=" + std::to_string(family) + " size=" + std::to_string(size ? *size : 0)))
    return code;
  // The range is checked before the cast, since narrowing could turn a bad value into a legal one:
  // 0x10002 cut to 16 bits is 2, IPv4.
  if (reserved || !size || family > 0xFFFF || !validFamily(static_cast<AddressFamily>(family)))
    return ERROR_INVALID_PARAMETER;
  auto fam = static_cast<AddressFamily>(family);
  // The stack may change between the two passes; lay out into a private
  // buffer first so the caller gets one consistent picture.
  size_t needed = layAdapters(nullptr, fam, flags);
  // Zero bytes means the stack has no interfaces at all. An adapter without addresses of the
  // requested family still takes space and is listed.
  if (needed == 0) return kErrorNoData;
  // Made of 64-bit elements so that the storage is aligned for the structures laid out in it.
  std::vector<uint64_t> scratch(needed / 8 + 1);
  auto* base = reinterpret_cast<uint8_t*>(scratch.data());
  needed = layAdapters(base, fam, flags);
  // The usual two-call protocol: a null or short buffer gets the required size in `*size` and is
  // not touched. On success `*size` keeps the caller's value.
  if (!buffer || *size < needed) {
    *size = static_cast<uint32_t>(needed);
    return ERROR_BUFFER_OVERFLOW;
  }
  // Move the picture into the caller's buffer, rebasing its pointers.
  std::memcpy(buffer, base, needed);
  // The copied pointers still refer to `scratch`, which is gone after the return. Each keeps its
  // distance from the start, so `base` + 96 becomes `buffer` + 96; null stays null and still ends
  // a list.
  auto rebase = [&](auto*& p) {
    if (p) p = reinterpret_cast<std::remove_reference_t<decltype(p)>>(reinterpret_cast<uint8_t*>(buffer) +
                                                                       (reinterpret_cast<uint8_t*>(p) - base));
  };
  // The first adapter is placed at offset 0, so the buffer itself is the head of the list. `Next`
  // has to be rebased in the body, before the loop step follows it; the same goes for the
  // addresses inside.
  for (auto* a = buffer; a; a = a->Next) {
    rebase(a->Next);
    rebase(a->AdapterName);
    rebase(a->FriendlyName);
    rebase(a->Description);
    rebase(a->DNSSuffix);
    rebase(a->FirstUnicastAddress);
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      rebase(u->Next);
      rebase(u->Address.lpSockaddr);
    }
  }
  return 0;
}

// ---- notifications -------------------------------------------------------------------------
template <class Row, class Entry>
uint32_t notify(const char* proc, net::Kind kind, AddressFamily family, Entry entry, void* context, uint8_t initial,
                void** handle) {
  // Shared by both notification procedures; `Row` must be the row type the stack delivers for
  // `kind`, since the callback copies that many bytes.
  if (uint32_t code = enter(proc, 0, "family=" + std::to_string(family))) return code;
  if (!entry || !handle || !validFamily(family)) return ERROR_INVALID_PARAMETER;
  // Subscribes without holding `rec().mu`: a callback that calls one of these procedures needs
  // that mutex in `enter`.
  uint64_t id = net::subscribe(
      kind, family,
      [entry, context](const void* row, uint32_t type) {
        // The callee gets a row of its own, as Windows hands out a buffer per call.
        if (!row) return entry(context, nullptr, type);
        // Whatever the callee writes into its row stays in this copy, which lasts only for the
        // call.
        Row copy;
        std::memcpy(&copy, row, sizeof copy);
        entry(context, &copy, type);
      },
      initial != 0);
  std::lock_guard lock(rec().mu);
  *handle = reinterpret_cast<void*>(static_cast<uintptr_t>(id) << 4);
  // The handle is the subscription number shifted left by four, so number 3 gives 0x30. It is
  // looked up in this map, not shifted back, which lets a cancel reject a handle that was never
  // given out.
  rec().notifications[*handle] = id;
  return 0;
}

uint32_t notifyIpInterfaceChange(AddressFamily family, void (*entry)(void*, MibIPInterfaceRow*, uint32_t),
                                 void* context, uint8_t initial, void** handle) {
  return notify<MibIPInterfaceRow>("NotifyIpInterfaceChange", net::Kind::Interface, family, entry, context, initial,
                                   handle);
}

uint32_t notifyRouteChange2(AddressFamily family, void (*entry)(void*, MibIPforwardRow2*, uint32_t), void* context,
                            uint8_t initial, void** handle) {
  return notify<MibIPforwardRow2>("NotifyRouteChange2", net::Kind::Route, family, entry, context, initial, handle);
}

uint32_t cancelMibChangeNotify2(void* handle) {
  if (uint32_t code = enter("CancelMibChangeNotify2")) return code;
  uint64_t id;
  {
    std::lock_guard lock(rec().mu);
    auto it = rec().notifications.find(handle);
    // A handle cancelled before has left the map, so a second cancel ends here as well.
    if (it == rec().notifications.end()) return ERROR_INVALID_HANDLE;
    id = it->second;
    rec().notifications.erase(it);
  }
  // Must run with the mutex released: the delivery it waits for may be in a callback that is
  // itself waiting for `rec().mu`, and the two would block each other for good.
  net::unsubscribe(id);  // waits for a delivery in progress
  return 0;
}

// ---- DNS ---------------------------------------------------------------------------------
std::optional<std::string> textOf(const char16_t* p) {
  // Keeps a null pointer apart from an empty string, so tests can tell which one the caller
  // passed.
  if (!p) return std::nullopt;
  return utf8::fromUtf16(p);
}

std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  // Commas and spaces both separate, and empty pieces are dropped. For "a, b" the cuts fall at 1,
  // 2 and 4: "a" is kept, the gap between comma and space is empty, and "b" is kept. An empty
  // string gives an empty list.
  while (i <= s.size()) {
    size_t j = s.find_first_of(", ", i);
    if (j == std::string::npos) j = s.size();
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool addressOfFamily(const std::string& text, AddressFamily family) {
  // Anything other than AF_INET6_ is parsed as IPv4.
  return family == AF_INET6_ ? addr::parseIPv6(text).has_value() : addr::parseIPv4(text).has_value();
}

uint32_t setInterfaceDnsSettings(Guid guid, const DnsInterfaceSettings* s) {
  if (!s) return ERROR_INVALID_PARAMETER;
  DnsSettingsCall call{guid, s->Version, s->Flags, textOf(s->Domain), textOf(s->NameServer), textOf(s->SearchList)};
  {
    std::lock_guard lock(rec().mu);
    // Stored before the planted failure and the checks below, so refused settings are visible to
    // tests too. The lock must end before `enter`, which takes it again.
    rec().dnsCalls.push_back(call);
  }
  if (uint32_t code = enter("SetInterfaceDnsSettings", 0, call.nameServer.value_or("")))
    return code;
  if (s->Version != DNS_INTERFACE_SETTINGS_VERSION1) return ERROR_INVALID_PARAMETER;
  // One call configures one family: IPv6 when its flag is set, IPv4 otherwise.
  AddressFamily family = s->Flags & DNS_SETTING_IPV6 ? AF_INET6_ : AF_INET_;
  // These stay nullopt unless their flag is set, so `net::setDns` can tell a setting the caller
  // left out from one given as empty.
  std::optional<std::vector<std::string>> servers, search;
  std::optional<std::string> domain;
  if (s->Flags & DNS_SETTING_NAMESERVER) {
    // With the flag set, a null or empty string gives an empty list, not nullopt. One address of
    // the wrong family refuses the whole call before the stack is changed.
    servers = splitList(call.nameServer.value_or(""));
    for (const auto& a : *servers)
      if (!addressOfFamily(a, family)) return ERROR_INVALID_PARAMETER;
  }
  if (s->Flags & DNS_SETTING_SEARCHLIST) search = splitList(call.searchList.value_or(""));
  if (s->Flags & DNS_SETTING_DOMAIN) domain = call.domain.value_or("");
  return net::setDns(guid, family, servers, search, domain);
}

bool dnsSettingsAvailable = true;  // guarded by rec().mu
// Kept as an object of its own, outside the list in `procs`, so that `setDnsSettingsAvailable` can
// put the same gate back after hiding it.
const Entry kSetInterfaceDnsSettings = entry<"SetInterfaceDnsSettings", &setInterfaceDnsSettings>();

sys::ProcMap procs() {
  sys::ProcMap m = procMap({
      entry<"InitializeIpInterfaceEntry", &initializeIpInterfaceEntry>(),
      entry<"GetIpInterfaceEntry", &getIpInterfaceEntry>(),
      entry<"SetIpInterfaceEntry", &setIpInterfaceEntry>(),
      entry<"GetIfEntry2", &getIfEntry2>(),
      entry<"ConvertInterfaceLuidToGuid", &convertInterfaceLuidToGuid>(),
      entry<"InitializeUnicastIpAddressEntry", &initializeUnicastIpAddressEntry>(),
      entry<"CreateUnicastIpAddressEntry", &createUnicastIpAddressEntry>(),
      entry<"DeleteUnicastIpAddressEntry", &deleteUnicastIpAddressEntry>(),
      entry<"GetUnicastIpAddressTable", &getUnicastIpAddressTable>(),
      entry<"FreeMibTable", &freeMibTable>(),
      entry<"InitializeIpForwardEntry", &initializeIpForwardEntry>(),
      entry<"CreateIpForwardEntry2", &createIpForwardEntry2>(),
      entry<"DeleteIpForwardEntry2", &deleteIpForwardEntry2>(),
      entry<"GetIpForwardTable2", &getIpForwardTable2>(),
      entry<"GetAdaptersAddresses", &getAdaptersAddresses>(),
      entry<"NotifyIpInterfaceChange", &notifyIpInterfaceChange>(),
      entry<"NotifyRouteChange2", &notifyRouteChange2>(),
      entry<"CancelMibChangeNotify2", &cancelMibChangeNotify2>(),
  });
  // Left out while hidden, so installing the library again keeps the test's choice.
  if (dnsSettingsAvailable) m["SetInterfaceDnsSettings"] = kSetInterfaceDnsSettings.addr();
  return m;
}

}  // namespace

void installRegistry();
void installProcesses();

// After kernel32.dll and advapi32.dll, whose tables it adds to.
void installNetwork() {
  sys::installLibrary(kLibrary, procs());
  installRegistry();
  installProcesses();
}

namespace net::control {

void failCall(const std::string& proc, uint32_t code, unsigned skip) {
  std::lock_guard lock(rec().mu);
  // Replaces a failure still pending for the same procedure. The name is not checked: one that
  // matches no `enter` call simply never fires.
  rec().failures[proc] = {skip, code};
}

void setDnsSettingsAvailable(bool available) {
  {
    std::lock_guard lock(rec().mu);
    // The flag only affects a later `procs()`; the library already installed is changed by the
    // calls below.
    dnsSettingsAvailable = available;
  }
  if (available)
    replaceProc(kLibrary, kSetInterfaceDnsSettings);
  else
    sys::hideProc(kLibrary, "SetInterfaceDnsSettings");
}

std::vector<Call> calls() {
  std::lock_guard lock(rec().mu);
  return rec().calls;
}

std::vector<Call> calls(const std::string& proc) {
  std::vector<Call> out;
  // `calls()` takes the lock and returns a copy, so this overload must not hold the mutex, and
  // moving out of the elements leaves the record intact.
  for (auto& c : calls())
    if (c.proc == proc) out.push_back(std::move(c));
  return out;
}

void clearCalls() {
  std::lock_guard lock(rec().mu);
  // Forgets only what was recorded; planted failures, live tables and notifications stay.
  rec().calls.clear();
  rec().dnsCalls.clear();
}

std::vector<DnsSettingsCall> dnsSettingsCalls() {
  std::lock_guard lock(rec().mu);
  return rec().dnsCalls;
}

size_t liveMibTables() {
  std::lock_guard lock(rec().mu);
  // Drops only when `freeMibTable` accepts a pointer, so a count above zero at the end of a test
  // means a table was not given back.
  return rec().tables.size();
}

size_t liveNotifications() {
  std::lock_guard lock(rec().mu);
  return rec().notifications.size();
}

void resetIphlpapi() {
  {
    std::lock_guard lock(rec().mu);
    // Tables and notifications are left alone, because callers may still hold them: they can be
    // freed or cancelled after a reset, and until then the live counts include them.
    rec().calls.clear();
    rec().dnsCalls.clear();
    rec().failures.clear();
  }
  // Called after the block above has released the mutex, which this function takes itself.
  setDnsSettingsAvailable(true);
}

}  // namespace net::control
}  // namespace tv::sim
