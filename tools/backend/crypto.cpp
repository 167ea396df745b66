#include "backend/crypto.h"

#include <gcrypt.h>

#include <mutex>

#include "sys/format.h"

namespace tv::backend {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

void initCrypto() {
  static std::once_flag once;
  std::call_once(once, [] {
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
  std::string out;
  size_t i = 0;
  for (; i + 3 <= key.size(); i += 3) {
    uint32_t v = key[i] << 16 | key[i + 1] << 8 | key[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // 32 bytes leave two over: three characters and one pad.
  uint32_t v = key[i] << 16 | key[i + 1] << 8;
  out += kAlphabet[(v >> 18) & 63];
  out += kAlphabet[(v >> 12) & 63];
  out += kAlphabet[(v >> 6) & 63];
  out += '=';
  return out;
}

std::optional<Key> decodeKey(std::string_view text) {
  text = trim(text);
  // 32 bytes are exactly 43 characters and one "=".
  if (text.size() != 44 || text[43] != '=') return std::nullopt;
  Key key{};
  uint32_t acc = 0;
  int bits = 0;
  size_t n = 0;
  for (size_t i = 0; i < 43; ++i) {
    int s = sextet(text[i]);
    if (s < 0) return std::nullopt;
    acc = acc << 6 | static_cast<uint32_t>(s);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      key[n++] = static_cast<uint8_t>(acc >> bits);
      acc &= (1u << bits) - 1;
    }
  }
  // The two bits left over must be zero, or the text is not canonical.
  if (acc != 0) return std::nullopt;
  return key;
}

std::optional<Key> publicKeyOf(const Key& priv) {
  uint8_t basepoint[32] = {9};
  Key pub{};
  if (gcry_ecc_mul_point(GCRY_ECC_CURVE25519, pub.data(), priv.data(), basepoint) != 0) return std::nullopt;
  return pub;
}

}  // namespace tv::backend
