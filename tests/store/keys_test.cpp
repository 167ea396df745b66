/*
 * Checks X25519 key handling: deriving a public key from raw private bytes, and generating fresh
 * pairs. Generated keys come as base64 text, while publicKeyOf takes raw bytes and returns base64,
 * so the tests convert between the two.
 */
#include <gtest/gtest.h>

#include "store/keys.h"
#include "sys/base64.h"

namespace tv::store {
namespace {

// Reads two digits per byte, so the input needs an even number of hex digits.
std::string unhex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i < h.size(); i += 2) out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

TEST(Keys, RFC7748Vectors) {
  // Alice's and Bob's key pairs from RFC 7748, section 6.1.
  std::pair<const char*, const char*> cases[] = {
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
  };
  for (auto [priv, pub] : cases) {
    auto r = publicKeyOf(unhex(priv));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, base64::encode(unhex(pub)));
  }
}

TEST(Keys, GeneratedPairIsClampedAndMatches) {
  auto a = generateKeyPair();
  auto b = generateKeyPair();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->privateKey, b->privateKey);
  for (const auto& kp : {*a, *b}) {
    // 32 bytes are ten groups of three and two bytes over: eleven groups of four characters, 44 in
    // all, ending in one '='.
    ASSERT_EQ(kp.privateKey.size(), 44u);
    ASSERT_EQ(kp.publicKey.size(), 44u);
    EXPECT_EQ(kp.privateKey.back(), '=');
    auto raw = base64::decode(kp.privateKey);
    ASSERT_TRUE(raw);
    auto first = static_cast<unsigned char>((*raw)[0]), last = static_cast<unsigned char>((*raw)[31]);
    // Clamping clears the low three bits of the first byte; in the last byte it clears the top bit
    // and sets the next, hence 0x40 under the mask 0xC0.
    EXPECT_EQ(first & 7, 0);
    EXPECT_EQ(last & 0xC0, 0x40);
    // Deriving the public key again from the decoded private key shows that the two halves belong
    // together.
    EXPECT_EQ(publicKeyOf(*raw).value(), kp.publicKey);
  }
}

TEST(Keys, WrongLengthIsAnError) { EXPECT_FALSE(publicKeyOf("short")); }

}  // namespace
}  // namespace tv::store
