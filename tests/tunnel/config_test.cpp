/*
 * Checks how a tunnel Config becomes checked binary values and then the text handed to the tunnel
 * device. keyHex turns a base64 key into hex, parse uses the same key rules and also resolves
 * addresses, DNS servers, the endpoint and the MTU, and uapi writes the result as key=value lines.
 * Most tests start from good(), change one field and compare the outcome, so uapi is called only
 * after parse has succeeded. The last tests cover the wiping of strings that hold key material.
 */
#include <gtest/gtest.h>

#include "tunnel/config.h"

namespace tv::tunnel {
namespace {

// 32 bytes 0x00..0x1f and 0x20..0x3f.
constexpr const char* kPriv = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
// The same 32 bytes as kPriv. Base64 needs 43 characters and one "=" for them, hex needs 64.
constexpr const char* kPrivHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* kPeer = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";
constexpr const char* kPeerHex = "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f";

Config good() {
  Config c;
  c.PrivateKey = kPriv;
  c.ServerKey = kPeer;
  c.Address = "10.8.0.2/24";
  c.DNS = {"192.0.2.53"};
  c.MTU = 1420;
  c.Endpoint = "198.51.100.1:51820";
  return c;
}

TEST(KeyHex, Cases) {
  struct Case {
    std::string in;
    bool ok;
  } cases[] = {
      {kPriv, true},
      {std::string(" \t") + kPriv + "\n", true},
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", false},      // no padding
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==", false},     // 31 bytes
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g", false},     // 33 bytes
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh-=", false},     // URL alphabet
      {"", false},
  };
  for (const auto& c : cases) {
    // Surrounding blanks and newlines are trimmed, but the rest must be padded standard base64 of
    // exactly 32 bytes. Each refused input gives the same short text, which does not repeat the
    // key.
    auto r = keyHex(c.in);
    EXPECT_EQ(r.has_value(), c.ok) << c.in;
    if (r) EXPECT_EQ(*r, kPrivHex);
    else EXPECT_EQ(r.error().text(), "noto'g'ri kalit");
  }
}

TEST(Parse, Good) {
  auto p = parse(good());
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->privHex, kPrivHex);
  EXPECT_EQ(p->peerHex, kPeerHex);
  EXPECT_EQ(p->addr.IP, (std::vector<uint8_t>{10, 8, 0, 2}));
  EXPECT_EQ(p->addr.Mask, (std::vector<uint8_t>{255, 255, 255, 0}));
  ASSERT_EQ(p->dns.size(), 1u);
  EXPECT_EQ(p->dns[0], (std::vector<uint8_t>{192, 0, 2, 53}));
  EXPECT_EQ(p->endpoint.ip, (tv::addr::V4{198, 51, 100, 1}));
  EXPECT_EQ(p->endpoint.port, 51820);
  EXPECT_EQ(p->mtu, 1420);
}

TEST(Parse, Errors) {
  // The lambdas capture nothing, so they convert to plain function pointers.
  struct Case {
    void (*edit)(Config&);
    std::string text;
  } cases[] = {
      {[](Config& c) { c.PrivateKey = "short=="; }, "private key: noto'g'ri kalit"},
      {[](Config& c) { c.ServerKey = ""; }, "server key: noto'g'ri kalit"},
      {[](Config& c) { c.Address = "fd00::2/128"; }, "noto'g'ri manzil: \"fd00::2/128\""},
      {[](Config& c) { c.Address = " word "; }, "noto'g'ri manzil: \" word \""},
      {[](Config& c) { c.Address = "10.8.0.2/33"; }, "noto'g'ri manzil: \"10.8.0.2/33\""},
      {[](Config& c) { c.Address = "10.8.0.256"; }, "noto'g'ri manzil: \"10.8.0.256\""},
      {[](Config& c) { c.Address = "10.8.0.2/"; }, "noto'g'ri manzil: \"10.8.0.2/\""},
      {[](Config& c) { c.Address = "a\"b"; }, "noto'g'ri manzil: \"a\\\"b\""},
  };
  for (const auto& c : cases) {
    Config cfg = good();
    c.edit(cfg);
    auto p = parse(cfg);
    ASSERT_FALSE(p) << c.text;
    // The whole text is compared: the field's prefix, then the input as it was given. " word "
    // keeps its blanks, although parse trims an address before reading it, and a quote inside the
    // input is escaped.
    EXPECT_EQ(p.error().text(), c.text);
  }
}

TEST(Parse, KeyErrorsWrapTheKeyError) {
  Config c = good();
  c.PrivateKey = "x";
  auto p = parse(c);
  ASSERT_FALSE(p);
  // parse puts the field's name in front but keeps the original key error as the cause. The ASSERT
  // guards the dereference that follows.
  ASSERT_NE(p.error().cause(), nullptr);
  EXPECT_EQ(p.error().cause()->text(), "noto'g'ri kalit");
}

TEST(Parse, Endpoints) {
  struct Case {
    std::string in;
    bool ok;
    tv::addr::V4 ip;
    uint16_t port;
  } cases[] = {
      {"203.0.113.7:443", true, {203, 0, 113, 7}, 443},
      {"  203.0.113.7:443 ", true, {203, 0, 113, 7}, 443},
      {"localhost:51820", true, {127, 0, 0, 1}, 51820},
      {"[203.0.113.7]:1", true, {203, 0, 113, 7}, 1},
      {"[::ffff:203.0.113.7]:443", true, {203, 0, 113, 7}, 443},
      {"[::ffff:cb00:7109]:443", true, {203, 0, 113, 9}, 443},
      {"[::1]:51820", false, {}, 0},
      {"[64:ff9b::203.0.113.7]:443", false, {}, 0},
      {"fd00::1:51820", false, {}, 0},
      {"203.0.113.7", false, {}, 0},
      {"203.0.113.7:", false, {}, 0},
      {"203.0.113.7:65536", false, {}, 0},
      {"203.0.113.7:http", false, {}, 0},
      {":51820", false, {}, 0},
      {"no-such-host.invalid:51820", false, {}, 0},
  };
  // Only endpoints that come down to IPv4 pass. A mapped address counts as one: in
  // ::ffff:cb00:7109 the bytes cb 00 71 09 are 203.0.113.9. Other IPv6 forms are refused, even
  // 64:ff9b::, which also embeds an IPv4 address. localhost goes through name lookup, so the
  // machine must resolve it to 127.0.0.1.
  for (const auto& c : cases) {
    Config cfg = good();
    cfg.Endpoint = c.in;
    auto p = parse(cfg);
    ASSERT_EQ(p.has_value(), c.ok) << c.in;
    if (p) {
      EXPECT_EQ(p->endpoint.ip, c.ip) << c.in;
      EXPECT_EQ(p->endpoint.port, c.port) << c.in;
    } else {
      // rfind with position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(p.error().text().rfind("server manzili: ", 0), 0u) << p.error().text();
      EXPECT_NE(p.error().cause(), nullptr);
    }
  }
}

TEST(Parse, Addresses) {
  struct Case {
    std::string in;
    std::vector<uint8_t> ip, mask;
  } cases[] = {
      {" 10.8.0.2 ", {10, 8, 0, 2}, {255, 255, 255, 255}},
      {"10.8.0.2/24", {10, 8, 0, 2}, {255, 255, 255, 0}},
      {"10.8.0.2/0", {10, 8, 0, 2}, {0, 0, 0, 0}},
      {"10.8.0.2/17", {10, 8, 0, 2}, {255, 255, 128, 0}},
  };
  // Without a prefix length the mask is /32. For /17 the first 16 bits fill two bytes and the last
  // one sets the top bit of the third, 128. The host bits of the address are kept, even with /0.
  for (const auto& c : cases) {
    Config cfg = good();
    cfg.Address = c.in;
    auto p = parse(cfg);
    ASSERT_TRUE(p) << c.in;
    EXPECT_EQ(p->addr.IP, c.ip) << c.in;
    EXPECT_EQ(p->addr.Mask, c.mask) << c.in;
  }
}

TEST(Parse, DNS) {
  using B = std::vector<uint8_t>;
  B v6(16, 0);
  // 2001:db8::53 in network byte order; the bytes between stay zero.
  v6[0] = 0x20, v6[1] = 0x01, v6[2] = 0x0d, v6[3] = 0xb8, v6[15] = 0x53;
  struct Case {
    std::vector<std::string> in;
    std::vector<B> want;
  } cases[] = {
      {{"192.0.2.53, 198.51.100.53"}, {{192, 0, 2, 53}, {198, 51, 100, 53}}},
      {{"2001:db8::53,192.0.2.53"}, {v6, {192, 0, 2, 53}}},
      {{""}, {{1, 1, 1, 1}}},
      {{}, {{1, 1, 1, 1}}},
      {{"dns.example, 300.1.1.1,,"}, {{1, 1, 1, 1}}},
      {{"x, 192.0.2.1", " 192.0.2.2 "}, {{192, 0, 2, 1}, {192, 0, 2, 2}}},
      // Mapped addresses are IPv4 servers; ::192.0.2.1 (compatible form) is not.
      {{"::ffff:192.0.2.53, ::FFFF:c000:0236"}, {{192, 0, 2, 53}, {192, 0, 2, 54}}},
      {{"::192.0.2.1"}, {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 0, 2, 1}}},
  };
  for (const auto& c : cases) {
    Config cfg = good();
    cfg.DNS = c.in;
    auto p = parse(cfg);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->dns, c.want);
  }
}

TEST(Parse, MTU) {
  // Values from 1 to 1500 are kept; anything outside becomes 1280.
  std::pair<int64_t, int32_t> cases[] = {{0, 1280}, {-5, 1280}, {1501, 1280}, {1, 1}, {1500, 1500}, {1420, 1420}};
  for (auto [in, want] : cases) {
    Config cfg = good();
    cfg.MTU = in;
    auto p = parse(cfg);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->mtu, want) << in;
  }
}

TEST(Uapi, Plain) {
  Config c = good();
  auto p = parse(c);
  ASSERT_TRUE(p);
  EXPECT_EQ(uapi(c, *p), std::string("private_key=") + kPrivHex +
                             "\nreplace_peers=true\npublic_key=" + kPeerHex +
                             "\nendpoint=198.51.100.1:51820\npersistent_keepalive_interval=25\n"
                             "replace_allowed_ips=true\nallowed_ip=0.0.0.0/0\nallowed_ip=::/0\n");
}

TEST(Uapi, Obfuscation) {
  Config c = good();
  c.Endpoint = "localhost:443";
  // The lowest int64_t is written as a subtraction because 9223372036854775808 on its own does not
  // fit the type. These nine lines must come after private_key and before replace_peers.
  c.Obfuscation = Obfuscation{4, 40, 70, 0, -1, 1234567890, 2, 3, -9223372036854775807 - 1};
  auto p = parse(c);
  ASSERT_TRUE(p);
  EXPECT_EQ(uapi(c, *p), std::string("private_key=") + kPrivHex +
                             "\njc=4\njmin=40\njmax=70\ns1=0\ns2=-1\nh1=1234567890\nh2=2\nh3=3\n"
                             "h4=-9223372036854775808\nreplace_peers=true\npublic_key=" + kPeerHex +
                             "\nendpoint=127.0.0.1:443\npersistent_keepalive_interval=25\n"
                             "replace_allowed_ips=true\nallowed_ip=0.0.0.0/0\nallowed_ip=::/0\n");
}

TEST(Uapi, ZeroObfuscationStillWritesNineLines) {
  Config c = good();
  // Present but all zero is not the same as unset: the nine lines are still written.
  c.Obfuscation = Obfuscation{};
  auto p = parse(c);
  ASSERT_TRUE(p);
  std::string text = uapi(c, *p);
  for (const char* k : {"jc", "jmin", "jmax", "s1", "s2", "h1", "h2", "h3", "h4"})
    EXPECT_NE(text.find(std::string("\n") + k + "=0\n"), std::string::npos) << k;
}

TEST(Uapi, TheLongestTextFitsTheRoomReservedForIt) {
  Config c = good();
  c.Endpoint = "255.255.255.255:65535";
  const int64_t widest = INT64_MIN;  // 20 characters
  // Nine values of 20 characters, with the longest IPv4 endpoint of 21 characters, make the text
  // as long as it can get.
  c.Obfuscation = Obfuscation{widest, widest, widest, widest, widest, widest, widest, widest, widest};
  auto p = parse(c);
  ASSERT_TRUE(p);
  std::string text = uapi(c, *p);
  EXPECT_LE(text.size(), kUapiRoom) << text;  // never grown, so no copy of the key was left behind
}

TEST(SecretText, WipingOverwritesTheWholeBuffer) {
  std::string s(kPrivHex);
  // Capacity beyond the 64 characters in use lets the loop below check the unused tail as well.
  s.reserve(100);
  const char* buffer = s.data();
  const size_t room = s.capacity();
  wipeText(s);
  EXPECT_TRUE(s.empty());
  ASSERT_EQ(s.data(), buffer);  // the same memory, still the string's
  for (size_t i = 0; i < room; ++i) ASSERT_EQ(buffer[i], 0) << i;
}

TEST(SecretText, MovedFromHoldsNothing) {
  SecretText a{std::string(kPrivHex)};
  SecretText b(std::move(a));
  // A moved-from std::string is only valid but unspecified, so SecretText itself must make sure
  // that no key text stays behind.
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the point of the test
  EXPECT_EQ(b, kPrivHex);
  b = SecretText();
  EXPECT_TRUE(b.empty());
}

}  // namespace
}  // namespace tv::tunnel
