/*
 * Makes X25519 key pairs and derives public keys with libgcrypt. generateKeyPair clamps its random
 * bytes and hands them to publicKeyOf, which clamps its own copy again without changing them. The
 * local arrays holding raw private bytes are wiped on success and on failure alike.
 */
#include "store/keys.h"

#include <gcrypt.h>

#include <cstring>

#include "sys/base64.h"
#include "sys/crypto.h"
#include "sys/format.h"

namespace tv::store {
namespace {

// Overwrites key material in a way the compiler keeps.
void wipe(unsigned char* p, size_t n) {
  volatile unsigned char* v = p;
  while (n--) *v++ = 0;
}

tv::Error gcryError(const char* step, gcry_error_t err) { return tv::Error(strf("%s: %s", step, gcry_strerror(err))); }

}  // namespace

void clamp(unsigned char key[32]) {
  // The scalar becomes a multiple of 8, which cancels any small-order part of a point.
  key[0] &= 0xF8;
  // Bit 255 is cleared and bit 254 set, so a last byte of 0x80 becomes 0x40.
  key[31] &= 0x7F;
  key[31] |= 0x40;
}

Result<std::string> publicKeyOf(std::string_view privateBytes) {
  if (privateBytes.size() != 32) return fail("x25519: private key is not 32 bytes");
  sys::initCrypto();
  // The base point is 9 in little-endian order, hence the first byte.
  unsigned char scalar[32], base[32] = {9}, out[32];
  std::memcpy(scalar, privateBytes.data(), 32);
  clamp(scalar);
  gcry_error_t err = gcry_ecc_mul_point(GCRY_ECC_CURVE25519, out, scalar, base);
  wipe(scalar, sizeof scalar);
  if (err) return fail(gcryError("x25519", err));
  return base64::encode(std::string_view(reinterpret_cast<const char*>(out), 32));
}

Result<KeyPair> generateKeyPair() {
  sys::initCrypto();
  unsigned char priv[32];
  gcry_randomize(priv, sizeof priv, GCRY_STRONG_RANDOM);
  clamp(priv);
  std::string_view raw(reinterpret_cast<const char*>(priv), 32);
  auto pub = publicKeyOf(raw);
  KeyPair kp;
  if (pub) {
    kp.privateKey = base64::encode(raw);
    kp.publicKey = std::move(*pub);
  }
  wipe(priv, sizeof priv);
  if (!pub) return fail(pub.error());
  return kp;
}

}  // namespace tv::store
