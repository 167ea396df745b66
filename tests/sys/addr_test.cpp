/*
 * Checks the address helpers with tables of inputs and expected results: prefix lengths and masks,
 * the 4-byte and 16-byte forms, and parsing and printing. Related helpers are checked against each
 * other, so a mask goes back to its length and a printed IPv6 text goes back to its bytes.
 * Rejected input counts as much as accepted input here. Failure messages name the table row,
 * because the loops share one expectation.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sys/addr.h"

namespace tv::addr {
namespace {

TEST(Addr, PrefixLengths) {
  struct Case {
    std::vector<uint8_t> mask;
    int want;
  };
  const Case cases[] = {
      {{255, 255, 0, 255}, 0},
      {{255, 255, 255, 0}, 24},
      {std::vector<uint8_t>(16, 0xFF), 128},
      {{}, 0},
      {{0, 0, 0, 0}, 0},
      {{255, 255, 255, 255}, 32},
      {{255, 240, 0, 0}, 12},
      {{255, 241, 0, 0}, 0},
      {{255, 0, 255, 0}, 0},
      {{128}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(prefixLength(c.mask), c.want) << ::testing::PrintToString(c.mask);
}

TEST(Addr, PrefixMasks) {
  struct Case {
    unsigned bits;
    size_t size;
    std::vector<uint8_t> want;
  };
  const Case cases[] = {
      {0, 4, {0, 0, 0, 0}},
      {17, 4, {255, 255, 128, 0}},
      {32, 4, {255, 255, 255, 255}},
      {33, 4, {}},  // longer than the address: no mask
      {64, 16, {255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0}},
      {128, 16, std::vector<uint8_t>(16, 0xFF)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prefixMask(c.bits, c.size), c.want) << c.bits << "/" << c.size;
    // Rejected lengths are left out of the way back: 33 bits on 4 bytes yields an empty mask,
    // whose length is 0 and not 33.
    if (!c.want.empty()) EXPECT_EQ(prefixLength(prefixMask(c.bits, c.size)), int(c.bits));
  }
}

TEST(Addr, Forms) {
  std::vector<uint8_t> v4 = {10, 8, 0, 2};
  // The IPv4-mapped form: ten zero bytes, two 0xFF bytes, then the four IPv4 bytes.
  std::vector<uint8_t> mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 8, 0, 2};
  std::vector<uint8_t> v6(16, 0);
  v6[0] = 0xfd;
  std::vector<uint8_t> five(5, 1);

  EXPECT_EQ(*ipv4Form(v4), (V4{10, 8, 0, 2}));
  EXPECT_EQ(*ipv4Form(mapped), (V4{10, 8, 0, 2}));
  EXPECT_FALSE(ipv4Form(v6));
  EXPECT_FALSE(ipv4Form(five));

  auto m = ipv6Form(v4);
  ASSERT_TRUE(m);
  EXPECT_TRUE(std::equal(m->begin(), m->end(), mapped.begin()));
  EXPECT_TRUE(ipv6Form(v6));
  EXPECT_FALSE(ipv6Form(five));
  EXPECT_TRUE(isIPv4(mapped));
  EXPECT_FALSE(isIPv4(v6));
}

TEST(Addr, ParsesTexts) {
  struct Case {
    std::string in;
    size_t len;  // 0: invalid
  } cases[] = {
      {"1.2.3.4", 4},   {"01.2.3.4", 0},     {"1.2.3", 0},        {"1.2.3.4.5", 0},       {"::", 16},
      {"::1", 16},      {"fe80::1:2", 16},   {"1:2:3:4:5:6:7:8", 16}, {"1:2:3:4:5:6:7:8:9", 0},
      {"1::2::3", 0},   {"::ffff:1.2.3.4", 16}, {"12345::", 0},   {"fe80::1%eth0", 0},    {"", 0},
      {"1:2:3:4:5:6:7::", 16}, {"256.0.0.1", 0}, {"1.2.3.04", 0}, {"1::2:3:4:5:6:7:8", 0},
      {"1.2.3.4::", 0}, {":1::2", 0},  {"1:::2", 0},   {"[::1]", 0},        {" 1.2.3.4", 0},
  };
  for (const auto& c : cases) {
    auto ip = parseIP(c.in);
    EXPECT_EQ(ip ? ip->size() : 0, c.len) << c.in;
  }
}

V6 v6(std::initializer_list<uint16_t> groups) {
  V6 out{};
  size_t i = 0;
  // The comma operator runs left to right, so the high byte is stored first: 0xfe80 becomes 0xfe,
  // 0x80.
  for (uint16_t g : groups) out[i++] = uint8_t(g >> 8), out[i++] = uint8_t(g);
  return out;
}

TEST(Addr, Texts) {
  struct Case {
    V6 ip;
    const char* want;
  };
  const Case cases[] = {
      {v6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
      {v6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {v6({0xfe80, 0, 0, 0, 0, 0, 0, 0}), "fe80::"},
      {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), "2001:db8::1"},
      {v6({0x2001, 0xdb8, 0, 1, 0, 0, 0, 1}), "2001:db8:0:1::1"},         // the longer run
      {v6({0x2001, 0, 0, 1, 0, 0, 1, 1}), "2001::1:0:0:1:1"},             // the first of equal runs
      {v6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},     // one zero group stays
      {v6({0xABCD, 0x0ef0, 0x00ab, 0xa, 1, 2, 3, 4}), "abcd:ef0:ab:a:1:2:3:4"},  // lower case, no leading zeros
      {v6({0, 0, 0, 0, 0, 0xffff, 0x0a00, 1}), "::ffff:a00:1"},           // IPv4-mapped keeps hex groups
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ipv6Text(c.ip), c.want);
    EXPECT_EQ(parseIPv6(c.want), c.ip) << c.want;  // and back
  }
  EXPECT_EQ(ipv4Text({0, 0, 0, 0}), "0.0.0.0");
  EXPECT_EQ(ipv4Text({255, 255, 255, 255}), "255.255.255.255");
  EXPECT_EQ(ipv4Text({10, 8, 0, 2}), "10.8.0.2");
  EXPECT_EQ(parseIPv4("10.8.0.2"), (V4{10, 8, 0, 2}));
  EXPECT_EQ(parseIPv4("255.255.255.255"), (V4{255, 255, 255, 255}));
}

}  // namespace
}  // namespace tv::addr
