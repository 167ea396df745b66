#include <gtest/gtest.h>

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

TEST(Addr, Forms) {
  std::vector<uint8_t> v4 = {10, 8, 0, 2};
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

}  // namespace
}  // namespace tv::addr
