// The tunnel's reading of the system's adapter-address list, against a
// scripted GetAdaptersAddresses whose socket addresses are not all whole.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "sys/addr.h"
#include "sys/seam.h"
#include "sys/winerror.h"
#include "tunnel/tunnel.h"
#include "winipcfg/types.h"

namespace tv::tunnel {
namespace {

using winipcfg::IPAdapterAddresses;
using winipcfg::IPAdapterUnicastAddress;
using winipcfg::RawSockaddrInet;

constexpr LUID kEth = 0x6000001000000;

struct Entry {
  uint16_t family;  // 0: no socket address at all
  int32_t length;   // as the system states it
  uint8_t prefix;
};

// Each socket address is filled whole (28 bytes, a valid address of its
// family); the stated length decides how much of it the reader may use.
const Entry kEntries[] = {
    {winipcfg::AF_INET_, 16, 24},   // whole: 192.0.2.1/24
    {winipcfg::AF_INET6_, 16, 64},  // the size of an IPv4 address: too short for IPv6
    {winipcfg::AF_INET_, 4, 16},    // family and port only
    {winipcfg::AF_INET6_, 28, 64},  // whole: 2001:db8::1/64
    {0, 0, 8},                      // no address
    {winipcfg::AF_INET_, -1, 8},    // a negative length
};
constexpr size_t kCount = std::size(kEntries);

struct Layout {
  IPAdapterAddresses adapter;
  IPAdapterUnicastAddress unicast[kCount];
  RawSockaddrInet address[kCount];
};

uint32_t scriptedAdapters(uint32_t, uint32_t, void*, IPAdapterAddresses* first, uint32_t* size) {
  if (*size < sizeof(Layout)) {
    *size = sizeof(Layout);
    return ERROR_BUFFER_OVERFLOW;
  }
  auto* l = new (first) Layout{};
  l->adapter.Length = sizeof l->adapter;
  l->adapter.Luid = kEth;
  l->adapter.OperStatus = 2;  // down
  l->adapter.FirstUnicastAddress = &l->unicast[0];
  for (size_t i = 0; i < kCount; ++i) {
    const Entry& e = kEntries[i];
    IPAdapterUnicastAddress& u = l->unicast[i];
    u.Length = sizeof u;
    u.Next = i + 1 < kCount ? &l->unicast[i + 1] : nullptr;
    u.OnLinkPrefixLength = e.prefix;
    if (!e.family) continue;
    const uint8_t v4[4] = {192, 0, 2, 1};
    const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    std::memset(&l->address[i], 0x5A, sizeof l->address[i]);
    EXPECT_TRUE(l->address[i].SetIP(e.family == winipcfg::AF_INET_ ? std::span<const uint8_t>(v4)
                                                                      : std::span<const uint8_t>(v6),
                                     0));
    u.Address = {&l->address[i], e.length};
  }
  return 0;
}

TEST(SystemNet, AdapterAddressesUseOnlyTheBytesTheSystemGave) {
  auto real = sys::resolve("iphlpapi.dll", "GetAdaptersAddresses");
  ASSERT_TRUE(real);
  sys::replaceProc("iphlpapi.dll", "GetAdaptersAddresses", reinterpret_cast<void*>(&scriptedAdapters));
  auto list = systemPlatform().net->GetAdaptersAddresses(winipcfg::AF_UNSPEC_);
  sys::replaceProc("iphlpapi.dll", "GetAdaptersAddresses", *real);
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].luid, kEth);
  EXPECT_EQ((*list)[0].operStatus, 2u);
  EXPECT_EQ((*list)[0].unicast, (std::vector<winipcfg::IPNet>{
                                    {{192, 0, 2, 1}, addr::prefixMask(24, 4)},
                                    {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, addr::prefixMask(64, 16)},
                                }));
}

}  // namespace
}  // namespace tv::tunnel
