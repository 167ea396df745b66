// The backend's building blocks on their own: times, codes, keys, the
// address pool, sessions and the throttle, and the loopback rule.
#include <gtest/gtest.h>

#include "backend/crypto.h"
#include "backend/data.h"
#include "backend/front.h"
#include "backend/pool.h"
#include "backend/sessions.h"

namespace tv::backend {
namespace {

using nlohmann::json;

// Exercises small parts of the backend directly, with no server process. Time is passed in as
// milliseconds, so the tests place expiry and window limits exactly around kNow without sleeping.
// Tests that handle keys or open sessions call initCrypto first. Parsers signal bad input through
// an empty or failed result, and the tests check that result before they use the value.
constexpr int64_t kNow = 1'800'000'000'000;
constexpr int64_t kDay = 86'400'000;

TEST(BackendTime, RelativeAndAbsolute) {
  // Values are JSON because a number and a string mean different things: 1234 is taken as an
  // absolute time, while the strings count from kNow. "+12h" gives kNow + 43,200,000.
  struct Case {
    json value;
    int64_t want;
  } cases[] = {
      {1234, 1234},
      {"now", kNow},
      {"in 30 days", kNow + 30 * kDay},
      {"In 1 Day", kNow + kDay},
      {"3 days ago", kNow - 3 * kDay},
      {"+12h", kNow + 12 * 3'600'000},
      {"-90m", kNow - 90 * 60'000},
      {" +5 s ", kNow + 5'000},
      {"in -2 days", kNow - 2 * kDay},
  };
  for (auto& c : cases) {
    auto got = parseTime(c.value, kNow);
    // Must be an ASSERT, since the next line dereferences the result.
    ASSERT_TRUE(got) << c.value << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.value;
  }
  // A bare number in a string has no unit and is refused, unlike a JSON integer. 9999999999 days
  // is about 8.64e17 ms, which still fits an int64_t, so a check for overflow alone would let it
  // through.
  for (json bad : {json("soon"), json("in days"), json("30"), json("in 30 weeks"), json("1e3 days"),
                   json("9999999999 days"), json(1.5), json(true), json::array()}) {
    EXPECT_FALSE(parseTime(bad, kNow)) << bad;
  }
}

TEST(BackendCodes, NormalisedWithoutDashesSpacesOrCase) {
  EXPECT_EQ(normaliseCode("tavr-demo-2026"), "TAVRDEMO2026");
  EXPECT_EQ(normaliseCode(" TaVr - DEMO\t2026\n"), "TAVRDEMO2026");
  // A code made only of separators becomes empty instead of failing, so callers have to deal with
  // an empty result.
  EXPECT_EQ(normaliseCode("---"), "");
}

TEST(BackendKeys, Base64Of32BytesOnly) {
  initCrypto();
  const std::string good = "GjfQ7PHSuD7rZKdpO73JhwQPsczXic+TY9hWizZA43A=";
  auto key = decodeKey(good);
  ASSERT_TRUE(key);
  EXPECT_EQ(base64(*key), good);
  EXPECT_TRUE(decodeKey("  " + good + "\n"));
  // 32 bytes take 43 characters and one '='. Those characters hold 258 bits, two more than the
  // key, and the spare bits must be zero. Changing the last 'A' to 'B' sets one of them, so
  // accepting it would give one key two spellings.
  for (std::string bad : {std::string("GjfQ7PHSuD7rZKdpO73JhwQPsczXic+TY9hWizZA43A"),     // no padding
                          std::string("GjfQ7PHSuD7rZKdpO73JhwQPsczXic+TY9hWizZA43A=="),   // 33 characters of data
                          std::string("GjfQ7PHSuD7rZKdpO73JhwQPsczXic+TY9hWizZA4=="),     // 31 bytes
                          std::string("GjfQ7PHSuD7rZKdpO73JhwQPsczXic+TY9hWizZA43B="),    // stray low bits
                          std::string("GjfQ7PHSuD7rZKdpO73JhwQPsczXic-TY9hWizZA43A="),    // URL alphabet
                          std::string("")}) {
    EXPECT_FALSE(decodeKey(bad)) << bad;
  }
}

TEST(BackendKeys, PublicKeyMatchesWireGuardTools) {
  initCrypto();
  // A pair made once with `wg genkey | wg pubkey`.
  auto priv = decodeKey("8DrjHcGm9waSvZHlEzz3iSnTL3LaKqlSl8GLtv2JG0o=");
  ASSERT_TRUE(priv);
  auto pub = publicKeyOf(*priv);
  ASSERT_TRUE(pub);
  EXPECT_EQ(base64(*pub), "GjfQ7PHSuD7rZKdpO73JhwQPsczXic+TY9hWizZA43A=");
}

TEST(BackendAddressPool, HandsOutTheLowestFreeAddress) {
  auto pool = AddressPool::parse("10.8.0.0/16");
  ASSERT_TRUE(pool);
  EXPECT_EQ(AddressPool::format(pool->gateway()), "10.8.0.1");
  EXPECT_EQ(AddressPool::format(*pool->take()), "10.8.0.2");
  EXPECT_EQ(AddressPool::format(*pool->take()), "10.8.0.3");
  // Reserving .4 makes the next take skip from .3 to .5.
  ASSERT_TRUE(pool->reserve(*AddressPool::parseAddress("10.8.0.4")));
  EXPECT_EQ(AddressPool::format(*pool->take()), "10.8.0.5");
  // A released address is the next one given out when it is the lowest free: .3 comes back before
  // the untouched .6.
  pool->release(*AddressPool::parseAddress("10.8.0.3"));
  EXPECT_EQ(AddressPool::format(*pool->take()), "10.8.0.3");
  EXPECT_FALSE(pool->reserve(*AddressPool::parseAddress("10.8.0.3"))) << "taken";
  EXPECT_FALSE(pool->reserve(*AddressPool::parseAddress("10.8.0.1"))) << "the server's";
  EXPECT_FALSE(pool->reserve(*AddressPool::parseAddress("10.8.255.255"))) << "broadcast";
  EXPECT_FALSE(pool->reserve(*AddressPool::parseAddress("10.9.0.2"))) << "outside";
}

TEST(BackendAddressPool, SmallestPoolHasOneDevice) {
  // With /30 the last two bits are host bits, so .9 lies in the network .8. The server has .9, the
  // broadcast is .11, and .10 is left for one device.
  auto pool = AddressPool::parse("192.168.7.9/30");  // host bits are ignored
  ASSERT_TRUE(pool);
  EXPECT_EQ(AddressPool::format(*pool->take()), "192.168.7.10");
  EXPECT_FALSE(pool->take());
}

TEST(BackendAddressPool, BadNetworks) {
  // Besides malformed text this covers the limits of the prefix: /31 has no room for a device next
  // to the server, and /7 is too wide. A leading zero as in "08" is refused too.
  for (const char* bad : {"10.8.0.0", "10.8.0.0/31", "10.8.0.0/7", "10.8.0/16", "10.8.0.256/16", "10.08.0.0/16",
                          "10.8.0.0/16x", "10.8.0.0/", "::1/64"})
    EXPECT_FALSE(AddressPool::parse(bad)) << bad;
}

TEST(BackendSessions, LiveUntilClosedOrExpired) {
  initCrypto();
  // A lifetime of 0 means that sessions don't expire; otherwise it is in milliseconds.
  Sessions forever(0), minute(60'000);
  std::string a = forever.open(3, kNow);
  EXPECT_EQ(forever.find(a, kNow + 365 * kDay), 3u);
  forever.close(a);
  EXPECT_FALSE(forever.find(a, kNow));

  std::string b = minute.open(1, kNow);
  // The lifetime excludes its end: 59,999 ms is still live, 60,000 is not. The successful find
  // just before the limit doesn't extend the session.
  EXPECT_EQ(minute.find(b, kNow + 59'999), 1u);
  EXPECT_FALSE(minute.find(b, kNow + 60'000));
  // Asks with an earlier time after the failed look-up, so it passes only if expiry removed the
  // session. The order of these checks matters.
  EXPECT_FALSE(minute.find(b, kNow)) << "an expired session is gone for good";
  EXPECT_FALSE(minute.find("", kNow));
}

TEST(BackendThrottle, CountsFailuresPerClientInAWindow) {
  Throttle t(3, 60'000);
  // The failures fall at +0, +1 and +2 ms. Asking before each shows that two failures are still
  // below the limit of three.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(t.limited("a", kNow + i));
    t.failed("a", kNow + i);
  }
  EXPECT_TRUE(t.limited("a", kNow + 10));
  EXPECT_FALSE(t.limited("b", kNow + 10)) << "another client";
  EXPECT_TRUE(t.limited("a", kNow + 59'999)) << "all three are in the window";
  // At +60,000 the failure from +0 drops out, leaving two.
  EXPECT_FALSE(t.limited("a", kNow + 60'000)) << "the first one has left it";
  // A limit of 0 turns the throttle off; it doesn't mean that no failure is allowed.
  Throttle off(0, 60'000);
  for (int i = 0; i < 100; ++i) off.failed("a", kNow);
  EXPECT_FALSE(off.limited("a", kNow));
}

TEST(BackendHttp, LoopbackAddresses) {
  for (const char* yes : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"}) EXPECT_TRUE(isLoopback(yes)) << yes;
  // The text must be a numeric address as it stands: names aren't resolved and a trailing space
  // isn't trimmed.
  for (const char* no : {"10.0.0.1", "128.0.0.1", "::", "::2", "::ffff:10.0.0.1", "localhost", "", "127.0.0.1 "})
    EXPECT_FALSE(isLoopback(no)) << no;
}

TEST(BackendHttp, BearerTokens) {
  // The scheme is matched without regard to case and spaces around the token are dropped. Anything
  // else gives an empty token, which Sessions::find doesn't accept.
  EXPECT_EQ(bearerToken("Bearer abc"), "abc");
  EXPECT_EQ(bearerToken("bearer  abc "), "abc");
  EXPECT_EQ(bearerToken("Basic abc"), "");
  EXPECT_EQ(bearerToken("Bearer"), "");
  EXPECT_EQ(bearerToken(""), "");
}

}  // namespace
}  // namespace tv::backend
