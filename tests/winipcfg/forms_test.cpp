// Address forms, prefix lengths and the texts of the DNS configuration: the
// parts that need no system.
#include <gtest/gtest.h>

#include <cstring>

#include "sys/addr.h"
#include "sys/winerror.h"
#include "winipcfg/dnstext.h"
#include "winipcfg/winipcfg.h"

namespace tv::winipcfg {
namespace {

using V = std::vector<uint8_t>;

// The IPv4-mapped IPv6 form ::ffff:a.b.c.d: ten zero bytes, two of 0xFF, then the four IPv4 bytes.
V mapped(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d}; }
V v6(std::initializer_list<uint16_t> groups) {
  V out;
  // High byte first, which is network order: 0x2001 becomes 0x20, 0x01. The comma keeps both
  // pushes inside the loop body.
  for (uint16_t g : groups) out.push_back(static_cast<uint8_t>(g >> 8)), out.push_back(static_cast<uint8_t>(g));
  return out;
}

TEST(SetIP, WritesTheFamilysSocketAddress) {
  struct Case {
    const char* name;
    V ip;
    uint16_t family;
    V stored;  // the address bytes as the record holds them
  };
  const Case cases[] = {
      {"ipv4", {10, 0, 0, 2}, AF_INET_, {10, 0, 0, 2}},
      {"mapped", mapped(10, 0, 0, 3), AF_INET_, {10, 0, 0, 3}},
      {"ipv6", v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), AF_INET6_, v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawSockaddrInet sa;
    // The junk fill makes a byte that SetIP skips show up as nonzero in the checks below.
    std::memset(&sa, 0xAB, sizeof sa);  // every byte the family defines is written
    ASSERT_TRUE(sa.SetIP(c.ip, 0));
    EXPECT_EQ(sa.Family, c.family);
    EXPECT_EQ(sa.IP(), c.stored);
    EXPECT_EQ(sa.data[0] | sa.data[1], 0);  // port
    if (c.family == AF_INET_) {
      // data begins after the two-byte family: the port is in data[0..1], the IPv4 address in
      // data[2..5], and the rest is padding that has to be zero.
      for (int i = 6; i < 14; ++i) EXPECT_EQ(sa.data[i], 0) << i;
    } else {
      // The 16 address bytes lie between these two fields, in data[6] to data[21].
      for (int i : {2, 3, 4, 5, 22, 23, 24, 25}) EXPECT_EQ(sa.data[i], 0) << i;  // flow information, scope id
    }
  }
}

TEST(SetIP, RefusesOtherLengthsAndKeepsTheRecord) {
  for (size_t len : {0u, 1u, 5u, 15u, 17u}) {
    RawSockaddrInet sa{};
    // 99 is neither family, so finding it again after the call shows that the length is checked
    // before the family is written.
    sa.Family = 99;
    auto s = sa.SetIP(V(len, 1), 0);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().systemCode(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(sa.Family, 99);
  }
}

TEST(SetIPNet, PrefixLengthOfTheMask) {
  struct Case {
    V mask;
    int bits;
  };
  const Case cases[] = {
      {{255, 255, 255, 0}, 24},
      {{255, 255, 0, 255}, 0},
      {{255, 255, 255, 255}, 32},
      {{0, 0, 0, 0}, 0},
      {{255, 254, 0, 0}, 15},
      {{255, 253, 0, 0}, 0},
      {{}, 0},
      {V(16, 0xFF), 128},
      {v6({0xffff, 0xffff, 0xffff, 0xffff, 0, 0, 0, 0}), 64},
      {v6({0xffff, 0xffff, 0xffff, 0xffff, 0, 0, 0, 1}), 0},
  };
  for (const auto& c : cases) {
    IPAddressPrefix p{};
    // The address is IPv4 in each case, even beside a 16-byte mask: the length comes from the mask
    // alone and is not limited to 32 here.
    ASSERT_TRUE(p.SetIPNet(IPNet{{10, 1, 2, 3}, c.mask}));
    EXPECT_EQ(p.PrefixLength, c.bits) << testing::PrintToString(c.mask);
  }
  IPAddressPrefix p{};
  // Unlike a bad mask, an address of a wrong length is refused.
  EXPECT_EQ(p.SetIPNet(IPNet{V(5, 1), {255, 0, 0, 0}}).error().systemCode(), ERROR_INVALID_PARAMETER);
}

TEST(IPText, DottedAndRFC5952) {
  struct Case {
    V ip;
    const char* text;
  };
  const Case cases[] = {
      {{1, 1, 1, 1}, "1.1.1.1"},
      {mapped(10, 0, 0, 2), "10.0.0.2"},
      {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), "2001:db8::1"},
      {v6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
      {v6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {v6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},     // one zero group stays
      {v6({0x2001, 0, 0, 1, 0, 0, 0, 1}), "2001:0:0:1::1"},                // the longer run
      {v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},        // the first of equal runs
      {v6({0xFE80, 0, 0, 0, 0xABCD, 0, 0, 0}), "fe80::abcd:0:0:0"},
      {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0}), "2001:db8::"},
      {V(5, 0), ""},
  };
  // Bytes that are neither 4 nor 16 long give an empty text, not an error.
  for (const auto& c : cases) EXPECT_EQ(addr::ipText(c.ip), c.text);
}

TEST(DnsText, ServersOfEachFamily) {
  // A mapped server counts as IPv4 and is written dotted. The five-byte entry belongs to neither
  // family and is left out of both lists without an error.
  std::vector<V> servers = {{10, 0, 0, 1}, v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), mapped(10, 0, 0, 2), V(5, 0)};
  EXPECT_EQ(join(dnsServerTexts(AF_INET_, servers), ","), "10.0.0.1,10.0.0.2");
  EXPECT_EQ(join(dnsServerTexts(AF_INET6_, servers), ","), "2001:db8::1");
}

TEST(Netsh, CommandLinesAndInput) {
  std::vector<V> servers = {{1, 1, 1, 1}, v6({0x2606, 0x4700, 0, 0, 0, 0, 0, 0x1111})};
  // The list mixes families and each call picks its own servers. The first command, with
  // address=none, empties the interface's list; one add command per server follows, so the order
  // of the two kinds matters.
  auto v4 = netshDnsCommands(AF_INET_, 12, servers);
  ASSERT_EQ(v4.size(), 2u);
  EXPECT_EQ(v4[0], "interface ipv4 set dnsservers name=12 source=static address=none validate=no register=both");
  EXPECT_EQ(v4[1], "interface ipv4 add dnsservers name=12 address=1.1.1.1 validate=no");
  auto v6cmds = netshDnsCommands(AF_INET6_, 7, servers);
  ASSERT_EQ(v6cmds.size(), 2u);
  EXPECT_EQ(v6cmds[0], "interface ipv6 set dnsservers name=7 source=static address=none validate=no register=both");
  EXPECT_EQ(v6cmds[1], "interface ipv6 add dnsservers name=7 address=2606:4700::1111 validate=no");
  // Commands are fed as input lines ending in CRLF, and the closing exit ends the netsh session.
  // It is there even when there are no commands.
  EXPECT_EQ(netshInput(v4),
            "interface ipv4 set dnsservers name=12 source=static address=none validate=no register=both\r\n"
            "interface ipv4 add dnsservers name=12 address=1.1.1.1 validate=no\r\nexit\r\n");
  EXPECT_EQ(netshInput({}), "exit\r\n");
}

TEST(Netsh, OutputCleanUp) {
  struct Case {
    std::string raw, cleaned;
  };
  const Case cases[] = {
      {"netsh>netsh>\r\nnetsh>\r\n", ""},
      {"netsh>There are no Domain Name Servers (DNS) configured on this computer.\r\nnetsh>netsh>\r\n", ""},
      {"netsh>The object already exists.\r\n\r\nnetsh>", "The object already exists."},
      {"  a\r\nb \n", "a\nb"},
      {"netsh", "netsh"},
  };
  // Prompts, blank lines and the message about no configured servers are dropped; what is left is
  // trimmed and joined with a bare newline. Empty output thus means netsh had nothing to report.
  // The prompt is matched with its ">", so the plain word "netsh" stays.
  for (const auto& c : cases) EXPECT_EQ(cleanNetshOutput(c.raw), c.cleaned) << c.raw;
}

TEST(Registry, GuidForm) {
  // The first three fields print as numbers and the last eight bytes one by one, split two and
  // six: fe dc becomes the fourth group. Letters are upper case and the braces belong to the form.
  Guid g{0x0123abcd, 0x4567, 0x89ef, {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10}};
  EXPECT_EQ(registryGuid(g), "{0123ABCD-4567-89EF-FEDC-BA9876543210}");
}

}  // namespace
}  // namespace tv::winipcfg
