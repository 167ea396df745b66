// Interface rows, addresses, routes and the system tables against the
// simulated stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "sys/seam.h"
#include "sys/winerror.h"
#include "winipcfg/fixture.h"

namespace tv::winipcfg::test {
namespace {

using Strings = std::vector<std::string>;
using Luid = NetTest;

// Gives 10 + 2 + 4 = 16 bytes, so the text has to be an IPv4 address.
std::vector<uint8_t> mapped(const std::string& v4) {
  auto b = ip(v4);
  std::vector<uint8_t> out(10, 0);
  out.insert(out.end(), {0xFF, 0xFF});
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Strings procs() {
  Strings out;
  // The Initialize calls only prepare a row in the caller's memory, so they are left out and the
  // list shows just the calls that read, change or free system tables.
  for (const auto& c : control::calls())
    if (!c.proc.starts_with("Initialize")) out.push_back(c.proc + (c.detail.empty() ? "" : " " + c.detail));
  return out;
}

// Replacing addresses is limited twice, by interface and by family. The setup puts rows on both
// sides of each limit: an IPv6 address on the same interface and an IPv4 address on another one.
TEST_F(Luid, SetAddressesForFamilyReplacesOnlyThatFamily) {
  auto eth = control::addPhysicalAdapter("Ethernet");
  auto tun = sim::net::addInterface("Tavrin", sim::net::kIfTypePropVirtual);
  ASSERT_EQ(control::addAddress(tun.luid, "10.9.0.7", 24), 0u);
  ASSERT_EQ(control::addAddress(tun.luid, "10.9.1.7", 24), 0u);
  ASSERT_EQ(control::addAddress(tun.luid, "fd00::7", 64), 0u);
  ASSERT_EQ(control::addAddress(eth.luid, "192.168.1.5", 24), 0u);

  // An empty list is a valid request and simply clears the family.
  ASSERT_TRUE(SetIPAddressesForFamily(tun.luid, AF_INET_, {}));
  EXPECT_EQ(addressesOf(tun.luid, AF_INET_), Strings{});
  EXPECT_EQ(addressesOf(tun.luid, AF_INET6_), Strings{"fd00::7/64"});
  EXPECT_EQ(addressesOf(eth.luid, AF_INET_), Strings{"192.168.1.5/24"});

  std::vector<IPNet> list = {net("10.2.0.2", "255.255.255.0"), IPNet{mapped("10.3.0.3"), ip("255.255.0.0")},
                             net("fd00::9", "ffff:ffff:ffff:ffff::")};
  ASSERT_TRUE(SetIPAddressesForFamily(tun.luid, AF_INET_, list));
  EXPECT_EQ(addressesOf(tun.luid, AF_INET_), (Strings{"10.2.0.2/24", "10.3.0.3/16"}));
  ASSERT_TRUE(SetIPAddressesForFamily(tun.luid, AF_INET6_, list));  // the mapped address is IPv4: skipped
  EXPECT_EQ(addressesOf(tun.luid, AF_INET6_), Strings{"fd00::9/64"});
  // Setting IPv6 must leave the IPv4 addresses of the previous call in place.
  EXPECT_EQ(addressesOf(tun.luid, AF_INET_), (Strings{"10.2.0.2/24", "10.3.0.3/16"}));
}

TEST_F(Luid, SetAddressesStopsAtTheFirstFailureAndKeepsWhatWasAdded) {
  auto eth = control::addPhysicalAdapter("Ethernet");
  auto tun = sim::net::addInterface("Tavrin", sim::net::kIfTypePropVirtual);
  ASSERT_EQ(control::addAddress(eth.luid, "10.2.0.3", 24), 0u);  // a clash on another adapter
  std::vector<IPNet> list = {net("10.2.0.2", "255.255.255.0"), net("10.2.0.3", "255.255.255.0"),
                             net("10.2.0.4", "255.255.255.0")};
  auto s = SetIPAddressesForFamily(tun.luid, AF_INET_, list);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(ERROR_OBJECT_ALREADY_EXISTS));
  // The first address was added, the second clashed and the third was not tried. Nothing is rolled
  // back, so after an error a caller has to expect a partly filled interface.
  EXPECT_EQ(addressesOf(tun.luid, AF_INET_), Strings{"10.2.0.2/24"});
}

TEST_F(Luid, FiveByteAddressesFailBeforeAnySystemChange) {
  auto tun = sim::net::addInterface("Tavrin", sim::net::kIfTypePropVirtual);
  ASSERT_EQ(control::addAddress(tun.luid, "10.9.0.7", 24), 0u);
  // Empties the log so that the check of calls below sees only the four requests under test.
  control::clearCalls();
  IPNet bad{std::vector<uint8_t>(5, 10), ip("255.0.0.0")};
  std::vector<uint8_t> badHop(5, 0);
  struct Case {
    const char* name;
    Status result;
  };
  // The four calls run here, in order, while the array is being built; the loop afterwards only
  // looks at their results.
  const Case cases[] = {
      {"AddIPAddress", AddIPAddress(tun.luid, bad)},
      {"DeleteIPAddress", DeleteIPAddress(tun.luid, bad)},
      {"AddRoute destination", AddRoute(tun.luid, bad, ip("0.0.0.0"), 0)},
      {"AddRoute next hop", AddRoute(tun.luid, net("0.0.0.0", "0.0.0.0"), badHop, 0)},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.name;
    EXPECT_EQ(c.result.error().systemCode(), ERROR_INVALID_PARAMETER) << c.name;
  }
  // Preparing a row is harmless, but no create or delete call may appear: the length has to be
  // checked before the system is asked for anything.
  for (const auto& c : control::calls()) EXPECT_TRUE(c.proc.starts_with("Initialize")) << c.proc;
  EXPECT_EQ(addressesOf(tun.luid, AF_INET_), Strings{"10.9.0.7/24"});
  EXPECT_TRUE(routesOf(tun.luid, AF_INET_).empty());
}

TEST_F(Luid, FlushRoutesGoesOnPastAFailedDeletionAndReportsIt) {
  auto tun = sim::net::addInterface("Tavrin", sim::net::kIfTypePropVirtual);
  for (const char* d : {"10.1.0.0", "10.2.0.0", "10.3.0.0"})
    ASSERT_TRUE(AddRoute(tun.luid, net(d, "255.255.0.0"), ip("0.0.0.0"), 5));
  control::failCall("DeleteIpForwardEntry2", ERROR_ACCESS_DENIED, 1);
  auto s = FlushRoutes(tun.luid, AF_INET_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().systemCode(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(routesOf(tun.luid, AF_INET_), Strings{"10.2.0.0/16 via 0.0.0.0 metric 5"});
  // Three attempts for three routes show that the loop went on after the error. The table is still
  // freed exactly once on this path.
  EXPECT_EQ(control::calls("DeleteIpForwardEntry2").size(), 3u);
  EXPECT_EQ(control::calls("FreeMibTable").size(), 1u);
}

TEST_F(Luid, FlushAddressesIgnoresAFailedDeletion) {
  auto tun = sim::net::addInterface("Tavrin", sim::net::kIfTypePropVirtual);
  for (const char* a : {"10.1.0.1", "10.2.0.1", "10.3.0.1"}) ASSERT_EQ(control::addAddress(tun.luid, a, 16), 0u);
  control::failCall("DeleteUnicastIpAddressEntry", ERROR_ACCESS_DENIED, 1);
  EXPECT_TRUE(FlushIPAddresses(tun.luid, AF_INET_));
  EXPECT_EQ(addressesOf(tun.luid, AF_INET_), Strings{"10.2.0.1/16"});
  EXPECT_EQ(control::calls("FreeMibTable").size(), 1u);
}

TEST_F(Luid, SetRoutesFlushesTheFamilyThenAddsTheDefaultRoute) {
  auto eth = control::addPhysicalAdapter("Ethernet");
  auto tun = sim::net::addInterface("Tavrin", sim::net::kIfTypePropVirtual);
  ASSERT_EQ(control::addDefaultRoute(eth.luid, "192.168.1.1", 10), 0u);
  ASSERT_TRUE(AddRoute(tun.luid, net("10.1.0.0", "255.255.0.0"), ip("0.0.0.0"), 5));
  ASSERT_TRUE(AddRoute(tun.luid, net("10.2.0.0", "255.255.0.0"), ip("10.1.0.1"), 7));
  ASSERT_TRUE(AddRoute(tun.luid, net("fd00::", "ffff::"), ip("::"), 3));
  control::clearCalls();

  // The specs are passed as pointers, so both have to outlive the call. The IPv6 default route is
  // there to be skipped when the IPv4 family is set.
  RouteSpec def{net("0.0.0.0", "0.0.0.0"), ip("0.0.0.0"), 0};
  RouteSpec v6{net("::", "::"), ip("::"), 0};
  const RouteSpec* list[] = {&def, &v6};
  ASSERT_TRUE(SetRoutesForFamily(tun.luid, AF_INET_, list));
  // The order is the point here: the old routes are read and deleted and the table is freed before
  // the new route is created. Creating first would let the flush remove the new route too. The 2
  // after the first call is AF_INET.
  EXPECT_EQ(procs(), (Strings{"GetIpForwardTable2 2", "DeleteIpForwardEntry2 10.1.0.0/16 via 0.0.0.0 metric 5",
                              "DeleteIpForwardEntry2 10.2.0.0/16 via 10.1.0.1 metric 7", "FreeMibTable",
                              "CreateIpForwardEntry2 0.0.0.0/0 via 0.0.0.0 metric 0"}));
  EXPECT_EQ(routesOf(tun.luid, AF_INET_), Strings{"0.0.0.0/0 via 0.0.0.0 metric 0"});
  EXPECT_EQ(routesOf(tun.luid, AF_INET6_), Strings{"fd00::/16 via :: metric 3"});
  // The default route of the other adapter has the same destination, so the flush has to match on
  // the interface and not on the prefix.
  EXPECT_EQ(routesOf(eth.luid, AF_INET_), Strings{"0.0.0.0/0 via 192.168.1.1 metric 10"});
  auto created = sim::net::routes(AF_INET_);
  auto it = std::ranges::find_if(created, [&](const auto& r) { return r.InterfaceLUID == tun.luid; });
  ASSERT_NE(it, created.end());
  // The next hop is all zeros, but its family must still be set, and the row has to carry the
  // interface index as well as the LUID.
  EXPECT_EQ(it->NextHop.Family, AF_INET_);
  EXPECT_EQ(it->InterfaceIndex, tun.index);
}

// The two families treat a value beyond their range differently: IPv4 turns anything above 32 into
// 0, so 64 reads as 0, while IPv6 cuts down to its maximum, so 200 reads as 128. The limits
// themselves, 32 and 128, pass unchanged.
TEST_F(Luid, IPInterfaceClampsTheSitePrefixLength) {
  auto tun = sim::net::addInterface("Tavrin", sim::net::kIfTypePropVirtual);
  struct Case {
    AddressFamily family;
    uint32_t reported, read;
  };
  const Case cases[] = {{AF_INET_, 64, 0}, {AF_INET6_, 200, 128}, {AF_INET_, 32, 32}, {AF_INET6_, 128, 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.family << " " << c.reported);
    sim::net::reportSitePrefixLength(tun.luid, c.family, c.reported);
    auto row = IPInterface(tun.luid, c.family);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->SitePrefixLength, c.read);
    EXPECT_EQ(row->InterfaceIndex, tun.index);
    // Changing one field and writing the row back is the normal use of a read row, and it works
    // only because the reported prefix length was clamped on reading.
    row->NLMTU = 1420;
    EXPECT_TRUE(row->Set()) << "the read row can be written back";
  }
  MibIPInterfaceRow raw;  // the row as the system reports it, without the clamp
  raw.Init();
  raw.InterfaceLUID = tun.luid;
  raw.Family = AF_INET_;
  sim::net::reportSitePrefixLength(tun.luid, AF_INET_, 64);
  // This read goes straight to the simulated stack and keeps the 64. Set then refuses the row,
  // which shows what the clamp in IPInterface is needed for.
  ASSERT_EQ(sim::net::getIpInterface(raw), 0u);
  EXPECT_EQ(raw.Set().error().systemCode(), ERROR_INVALID_PARAMETER);
}

TEST_F(Luid, RowsReadAndWrite) {
  auto tun = sim::net::addInterface("Tavrin", sim::net::kIfTypePropVirtual);
  auto row = IPInterface(tun.luid, AF_INET_);
  ASSERT_TRUE(row);
  row->UseAutomaticMetric = 0;
  row->Metric = 0;
  row->NLMTU = 1420;
  ASSERT_TRUE(row->Set());
  // Read again from the stack, because the local row would show the new values even if Set had
  // written nothing.
  auto again = IPInterface(tun.luid, AF_INET_);
  EXPECT_EQ(again->Metric, 0u);
  EXPECT_EQ(again->NLMTU, 1420u);
  EXPECT_EQ(again->UseAutomaticMetric, 0);
  // The refused value stays in the local row; a caller who wants to go on has to correct it or
  // read the row again.
  row->NLMTU = 500;  // below the IPv4 minimum
  EXPECT_EQ(row->Set().error().systemCode(), ERROR_INVALID_PARAMETER);

  auto ifRow = Interface(tun.luid);
  ASSERT_TRUE(ifRow);
  EXPECT_EQ(ifRow->OperStatus, IfOperStatusUp);
  EXPECT_EQ(ifRow->InterfaceIndex, tun.index);
  control::setUp(tun.luid, false);
  // Interface reads the state anew on each call; the row fetched above is a snapshot and does not
  // follow the change.
  EXPECT_NE(Interface(tun.luid)->OperStatus, IfOperStatusUp);
  EXPECT_EQ(GUID(tun.luid).value(), tun.guid);

  // No interface has this LUID. The error code differs from call to call, so a caller looking for
  // "no such interface" can't test for a single code.
  LUID missing = 0x1234;
  EXPECT_EQ(IPInterface(missing, AF_INET_).error().systemCode(), ERROR_NOT_FOUND);
  EXPECT_EQ(Interface(missing).error().systemCode(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GUID(missing).error().systemCode(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(AddIPAddress(missing, net("10.0.0.1", "255.0.0.0")).error().systemCode(), ERROR_NOT_FOUND);
  EXPECT_EQ(DeleteIPAddress(tun.luid, net("10.0.0.1", "255.0.0.0")).error().systemCode(), ERROR_NOT_FOUND);
  ASSERT_TRUE(AddRoute(tun.luid, net("10.0.0.0", "255.0.0.0"), ip("0.0.0.0"), 1));
  // The metric is not part of a route's identity: the same destination and next hop with metric 9
  // instead of 1 is a duplicate, not a second route or an update.
  EXPECT_EQ(AddRoute(tun.luid, net("10.0.0.0", "255.0.0.0"), ip("0.0.0.0"), 9).error().systemCode(),
            ERROR_OBJECT_ALREADY_EXISTS);
}

TEST_F(Luid, ForwardTableIsCopiedOut) {
  auto eth = control::addPhysicalAdapter("Ethernet");
  ASSERT_EQ(control::addDefaultRoute(eth.luid, "192.168.1.1", 10), 0u);
  // The gateway's family decides the table, so this is an IPv6 default route: the IPv4 query finds
  // one row and the unspecified family finds two.
  ASSERT_EQ(control::addDefaultRoute(eth.luid, "fe80::1", 10), 0u);
  auto v4 = GetIPForwardTable2(AF_INET_);
  ASSERT_TRUE(v4);
  ASSERT_EQ(v4->size(), 1u);
  EXPECT_EQ((*v4)[0].InterfaceLUID, eth.luid);
  EXPECT_EQ((*v4)[0].DestinationPrefix.PrefixLength, 0);
  EXPECT_EQ(GetIPForwardTable2(AF_UNSPEC_)->size(), 2u);
  // Set only now, after the good reads. The system's code must reach the caller unchanged and not
  // as an empty table.
  control::failCall("GetIpForwardTable2", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(GetIPForwardTable2(AF_INET_).error().systemCode(), ERROR_NOT_ENOUGH_MEMORY);
}

TEST_F(Luid, AdapterListGrowsToWhatTheSystemAsks) {
  std::vector<sim::net::Interface> made;
  // Thirty adapters with two addresses each need more than the first buffer of 15000 bytes, which
  // forces the second call checked below. Adapters with an even number are up, the others down.
  for (int i = 0; i < 30; ++i) {
    made.push_back(control::addPhysicalAdapter("Ethernet " + std::to_string(i), i % 2 == 0));
    ASSERT_EQ(control::addAddress(made.back().luid, "10.0." + std::to_string(i) + ".1", 24), 0u);
    ASSERT_EQ(control::addAddress(made.back().luid, "fd00::" + std::to_string(i + 1), 64), 0u);
  }
  auto list = GetAdaptersAddresses(AF_UNSPEC_, 0);
  ASSERT_TRUE(list);
  auto calls = control::calls("GetAdaptersAddresses");
  // The first call overflows and reports the size needed; the second uses it and succeeds. A third
  // would mean that the reported size had not been used.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].detail, "family=0 size=15000");
  ASSERT_EQ(list->size(), made.size());
  for (size_t i = 0; i < made.size(); ++i) {
    const IPAdapterAddresses* a = (*list)[i];
    EXPECT_EQ(a->Luid, made[i].luid);
    EXPECT_EQ(a->OperStatus, i % 2 == 0 ? IfOperStatusUp : 2u);
    Strings seen;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      // An IPv4 socket address is shorter than this record, so only the length the system gives is
      // copied, and the rest stays zero from the initialization.
      RawSockaddrInet sa{};
      std::memcpy(&sa, u->Address.lpSockaddr, static_cast<size_t>(u->Address.iSockaddrLength));
      seen.push_back(sim::net::textOf(sa) + "/" + std::to_string(u->OnLinkPrefixLength));
    }
    EXPECT_EQ(seen, (Strings{"10.0." + std::to_string(i) + ".1/24", "fd00::" + std::to_string(i + 1) + "/64"}));
  }
  auto v4 = GetAdaptersAddresses(AF_INET_, 0);
  ASSERT_TRUE(v4);
  // With one family asked for, the chain ends after the IPv4 address, although the adapter has an
  // IPv6 address too.
  EXPECT_EQ((*v4)[0]->FirstUnicastAddress->Next, nullptr);
}

// A scripted GetAdaptersAddresses: asks for 20000 bytes, then overflows again
// without asking for more.
std::vector<uint32_t> scriptedSizes;
uint32_t overflowTwice(uint32_t, uint32_t, void*, IPAdapterAddresses*, uint32_t* size) {
  // The offered size has to be noted before it is overwritten. The first call gets 15000 and asks
  // for 20000; the second gets 20000 and asks for the same again.
  scriptedSizes.push_back(*size);
  *size = 20000;
  return ERROR_BUFFER_OVERFLOW;
}

TEST_F(Luid, AdapterListStopsWhenTheSystemAsksForNoMore) {
  // The real entry is kept so that it can be put back after the call.
  auto real = sys::resolve("iphlpapi.dll", "GetAdaptersAddresses");
  ASSERT_TRUE(real);
  scriptedSizes.clear();
  sys::replaceProc("iphlpapi.dll", "GetAdaptersAddresses", reinterpret_cast<void*>(&overflowTwice));
  auto list = GetAdaptersAddresses(AF_INET_, 0);
  // Restored before the first assertion: a failing ASSERT leaves the test at once, and the script
  // would stay in place for later tests.
  sys::replaceProc("iphlpapi.dll", "GetAdaptersAddresses", *real);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().systemCode(), ERROR_BUFFER_OVERFLOW);
  // Growing stops once the size asked for is no larger than the one just offered. Without that
  // rule this script would keep the caller looping forever.
  EXPECT_EQ(scriptedSizes, (std::vector<uint32_t>{15000, 20000}));
}

// A scripted GetAdaptersAddresses that asks for a size that is not a
// multiple of 8 and then, as the system may, uses every byte of it: the
// records at the start, their strings up to the end.
constexpr uint32_t kOddSize = 15003;
std::vector<uint32_t> oddSizes;
uint32_t fillAnOddSize(uint32_t, uint32_t, void*, IPAdapterAddresses* first, uint32_t* size) {
  oddSizes.push_back(*size);
  // The first offer of 15000 is 3 bytes short, so the caller has to come back with 15003.
  if (*size < kOddSize) {
    *size = kOddSize;
    return ERROR_BUFFER_OVERFLOW;
  }
  // Writes right up to the last byte. A buffer counted in whole 8-byte units and rounded down
  // would hold 15003 / 8 = 1875 units, or 15000 bytes, and be overrun by 3; it has to be rounded
  // up to 1876 units.
  std::memset(first, 0xA5, kOddSize);
  // The zeroed record has no successor, so the list ends after one entry in spite of the junk
  // behind it.
  IPAdapterAddresses a{};
  a.Length = sizeof a;
  a.IfIndex = 7;
  std::memcpy(first, &a, sizeof a);
  return 0;
}

TEST_F(Luid, AdapterListBufferHoldsASizeThatIsNotAMultipleOfEight) {
  auto real = sys::resolve("iphlpapi.dll", "GetAdaptersAddresses");
  ASSERT_TRUE(real);
  oddSizes.clear();
  sys::replaceProc("iphlpapi.dll", "GetAdaptersAddresses", reinterpret_cast<void*>(&fillAnOddSize));
  auto list = GetAdaptersAddresses(AF_INET_, 0);
  sys::replaceProc("iphlpapi.dll", "GetAdaptersAddresses", *real);
  ASSERT_TRUE(list) << list.error().text();
  // The system is told the exact 15003 bytes, not a rounded figure.
  EXPECT_EQ(oddSizes, (std::vector<uint32_t>{15000, kOddSize}));
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]->IfIndex, 7u);
}

TEST_F(Luid, AdapterListOfAnEmptyMachineIsNoData) {
  // Having no adapters is reported as an error and not as an empty list, so callers have to handle
  // this code themselves.
  EXPECT_EQ(GetAdaptersAddresses(AF_INET_, 0).error().systemCode(), ERROR_NO_DATA);
}

}  // namespace
}  // namespace tv::winipcfg::test
