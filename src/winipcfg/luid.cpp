// Operations on one interface: its rows, GUID, unicast addresses and routes.
#include "sys/addr.h"
#include "winipcfg/syscalls.h"
#include "winipcfg/tables.h"
#include "winipcfg/winipcfg.h"

namespace tv::winipcfg {
namespace {

// Whether an address belongs to a family in the Set...ForFamily operations.
bool inFamily(Bytes ip, AddressFamily family) {
  // For the IPv6 family this accepts whatever has no IPv4 form, without checking the length; a
  // family other than these two accepts every address.
  bool v4 = addr::isIPv4(ip);
  if (family == AF_INET_) return v4;
  if (family == AF_INET6_) return !v4;
  return true;
}

Result<MibUnicastIPAddressRow> addressRow(LUID luid, const IPNet& address) {
  MibUnicastIPAddressRow row;
  row.Init();
  row.InterfaceLUID = luid;
  if (auto s = row.Address.SetIP(address.IP, 0); !s) return fail(s.error());
  row.OnLinkPrefixLength = static_cast<uint8_t>(addr::prefixLength(address.Mask));
  return row;
}

}  // namespace

Result<MibIPInterfaceRow> IPInterface(LUID luid, AddressFamily family) {
  MibIPInterfaceRow row;
  // Init() comes before the LUID and family, which tell get() the row to fetch.
  row.Init();
  row.InterfaceLUID = luid;
  row.Family = family;
  if (auto s = row.get(); !s) return fail(s.error());
  return row;
}

Result<MibIfRow2> Interface(LUID luid) {
  MibIfRow2 row{};
  row.InterfaceLUID = luid;
  if (auto s = row.get(); !s) return fail(s.error());
  return row;
}

Result<Guid> GUID(LUID luid) {
  Guid g{};
  if (auto s = iphlp::check(iphlp::convertInterfaceLuidToGuid(&luid, &g)); !s) return fail(s.error());
  return g;
}

Status AddIPAddress(LUID luid, const IPNet& address) {
  auto row = addressRow(luid, address);
  if (!row) return fail(row.error());
  return row->Create();
}

Status DeleteIPAddress(LUID luid, const IPNet& address) {
  auto row = addressRow(luid, address);
  if (!row) return fail(row.error());
  return row->Delete();
}

Status SetIPAddressesForFamily(LUID luid, AddressFamily family, std::span<const IPNet> addresses) {
  // Old addresses go first, so this replaces the family's set and does not merge into it. Should a
  // later addition fail, the addresses already added stay and the old ones are not restored.
  if (auto s = FlushIPAddresses(luid, family); !s) return s;
  for (const IPNet& a : addresses) {
    // Addresses of the other family are skipped without an error.
    if (!inFamily(a.IP, family)) continue;
    if (auto s = AddIPAddress(luid, a); !s) return s;
  }
  return {};
}

Status FlushIPAddresses(LUID luid, AddressFamily family) {
  // The table covers all interfaces, hence the LUID check on each row.
  auto table = getUnicastIpAddressTable(family);
  if (!table) return fail(table.error());
  for (const auto& row : table->get())
    if (row.InterfaceLUID == luid) (void)row.Delete();  // a failed deletion is no failure here
  return {};
}

Status AddRoute(LUID luid, const IPNet& destination, Bytes nextHop, uint32_t metric) {
  MibIPforwardRow2 row;
  row.Init();
  row.InterfaceLUID = luid;
  if (auto s = row.DestinationPrefix.SetIPNet(destination); !s) return s;
  // An all-zero next hop, as configureInterface passes, makes the route on-link.
  if (auto s = row.NextHop.SetIP(nextHop, 0); !s) return s;
  row.Metric = metric;
  return row.Create();
}

Status SetRoutesForFamily(LUID luid, AddressFamily family, std::span<const RouteSpec* const> routes) {
  // Unlike with addresses, a route that could not be deleted makes the flush fail, and then no new
  // route is added.
  if (auto s = FlushRoutes(luid, family); !s) return s;
  for (const RouteSpec* r : routes) {
    if (!inFamily(r->Destination.IP, family)) continue;
    if (auto s = AddRoute(luid, r->Destination, r->NextHop, r->Metric); !s) return s;
  }
  return {};
}

Status FlushRoutes(LUID luid, AddressFamily family) {
  auto table = getIpForwardTable2(family);
  if (!table) return fail(table.error());
  // Starts as success and keeps the latest failure while the loop goes on: if the first of three
  // routes cannot be deleted, the other two are still tried and the first one's error is returned
  // unless a later one replaces it.
  Status last;
  for (const auto& row : table->get())
    if (row.InterfaceLUID == luid)
      if (auto s = row.Delete(); !s) last = s;
  return last;
}

}  // namespace tv::winipcfg
