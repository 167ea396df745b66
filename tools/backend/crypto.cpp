/*
 * Thin helpers over libgcrypt that turn digests, random bytes and 32-byte keys into text and back.
 */
#include "backend/crypto.h"

#include <gcrypt.h>

#include <algorithm>
#include <mutex>

#include "sys/base64.h"
#include "sys/format.h"
#include "sys/text.h"

namespace tv::backend {

void initCrypto() {
  static std::once_flag once;
  std::call_once(once, [] {
    // libgcrypt wants the version check before other calls and the finished mark after it;
    // call_once makes concurrent callers wait for both.
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

std::string sha256Hex(std::string_view data) {
  uint8_t digest[32];
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, data.data(), data.size());
  return hexText(digest);
}

std::string randomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  gcry_randomize(raw.data(), raw.size(), GCRY_STRONG_RANDOM);
  return hexText(raw);
}

std::string base64(const Key& key) {
  return tv::base64::encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

std::optional<Key> decodeKey(std::string_view text) {
  text = trimSpace(text);
  auto bytes = tv::base64::decode(text);
  // 32 bytes are 256 bits, while the 43 base64 digits before the one "=" carry 258, so two bits
  // are spare.
  if (!bytes || bytes->size() != 32) return std::nullopt;
  Key key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  // Spare bits left set make a second text of the same key: only the
  // canonical one is taken.
  if (base64(key) != text) return std::nullopt;
  return key;
}

std::optional<Key> publicKeyOf(const Key& priv) {
  // The curve's standard base point is u = 9, stored little-endian, so only the first byte is set.
  uint8_t basepoint[32] = {9};
  Key pub{};
  if (gcry_ecc_mul_point(GCRY_ECC_CURVE25519, pub.data(), priv.data(), basepoint) != 0) return std::nullopt;
  return pub;
}

}  // namespace tv::backend
