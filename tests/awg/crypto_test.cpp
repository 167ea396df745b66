/*
 * Checks the cryptographic primitives against published test vectors where a test names a
 * standard, and by round trips, tampering and comparison elsewhere. Expected values are written as
 * hex and compared as byte vectors. Apart from the random private keys in two tests, the inputs
 * are fixed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "awg/crypto.h"
#include "awg/noise.h"
#include "harness.h"

namespace tv::awg {
namespace {

using test::hexBytes;
using test::keyFromHex;

// Copies a key into a vector so that it can be compared with what hexBytes returns.
std::vector<uint8_t> vec(const Key& k) { return {k.begin(), k.end()}; }

TEST(Crypto, X25519MatchesRfc7748) {
  Key a = keyFromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  Key b = keyFromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(vec(*publicKey(a)), hexBytes("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  EXPECT_EQ(vec(*publicKey(b)), hexBytes("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  Key s1, s2;
  ASSERT_TRUE(x25519(s1, a, *publicKey(b)));
  ASSERT_TRUE(x25519(s2, b, *publicKey(a)));
  EXPECT_EQ(vec(s1), hexBytes("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"));
  // Each side combined its own private key with the other's public key, and both must reach the
  // same secret.
  EXPECT_EQ(s1, s2);
}

TEST(Crypto, X25519RefusesLowOrderPoint) {
  Key out, zero{};
  EXPECT_FALSE(x25519(out, generatePrivateKey(), zero));
}

TEST(Crypto, ChaCha20Poly1305MatchesRfc8439) {
  std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.";
  Key key = keyFromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  auto nonce = hexBytes("070000004041424344454647");
  auto aad = hexBytes("50515253c0c1c2c3c4c5c6c7");
  // The sealed form is the text followed by a 16-byte tag, so the buffer needs 16 bytes more than
  // the text. The checks below read the tag from the end and the first 8 bytes of ciphertext from
  // the front.
  std::vector<uint8_t> out(text.size() + 16);
  Aead aead;
  ASSERT_TRUE(aead.seal(key, std::span<const uint8_t, 12>(nonce.data(), 12),
                        Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()), aad, out.data()));
  EXPECT_EQ(std::vector<uint8_t>(out.end() - 16, out.end()), hexBytes("1ae10b594f09e26a7e902ecbd0600691"));
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8), hexBytes("d31a8d34648e60db"));
  std::vector<uint8_t> back(text.size());
  ASSERT_TRUE(aead.open(key, std::span<const uint8_t, 12>(nonce.data(), 12), out, aad, back.data()));
  EXPECT_EQ(std::string(back.begin(), back.end()), text);
  // One changed ciphertext bit must make open fail, since the tag covers the ciphertext.
  out[3] ^= 1;
  EXPECT_FALSE(aead.open(key, std::span<const uint8_t, 12>(nonce.data(), 12), out, aad, back.data()));
}

TEST(Crypto, HChaCha20MatchesXChaChaDraft) {
  Key key = keyFromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  auto nonce = hexBytes("000000090000004a0000000031415927");
  Key sub = hchacha20(key, std::span<const uint8_t, 16>(nonce.data(), 16));
  EXPECT_EQ(vec(sub), hexBytes("82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc"));
}

TEST(Crypto, XChaChaRoundTripAndTamper) {
  Key key = generatePrivateKey();
  uint8_t nonce[24] = {1, 2, 3};
  Mac cookie{};
  cookie[0] = 7;
  uint8_t aad[16] = {9};
  // Sealing the 16-byte cookie adds a 16-byte tag, which makes 32.
  uint8_t sealed[32], back[16];
  ASSERT_TRUE(xseal(key, nonce, cookie, aad, sealed));
  ASSERT_TRUE(xopen(key, nonce, sealed, aad, back));
  EXPECT_EQ(0, std::memcmp(back, cookie.data(), 16));
  // The additional data is not part of the sealed bytes, yet changing it alone must make opening
  // fail.
  aad[0] ^= 1;
  EXPECT_FALSE(xopen(key, nonce, sealed, aad, back));
}

TEST(Crypto, Blake2sMatchesRfc7693) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(vec(*hash({abc})), hexBytes("508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982"));
  // Split input hashes the same as whole input.
  EXPECT_EQ(hash({Bytes(abc, 1), Bytes(abc + 1, 2)}), hash({abc}));
}

TEST(Crypto, KeyedBlake2sDependsOnKeyAndData) {
  Key k1{}, k2{};
  // The keys differ in a single bit, which is enough to change the mac.
  k2[0] = 1;
  const uint8_t d[] = {1, 2, 3};
  EXPECT_NE(mac(k1, d), mac(k2, d));
  EXPECT_EQ(mac(k1, d), mac(k1, d));
}

TEST(Crypto, Tai64nIsBigEndianWithOffset) {
  // The input is 5 seconds and 7 nanoseconds. The first 8 bytes hold the seconds plus 2^62, which
  // gives the leading 40 and the trailing 05, and the last 4 bytes hold the 7. Big-endian order
  // lets later times compare greater byte by byte.
  Timestamp t = tai64n(1000000000LL * 5 + 7);
  EXPECT_EQ(std::vector<uint8_t>(t.begin(), t.end()), hexBytes("400000000000000500000007"));
}

}  // namespace
}  // namespace tv::awg
