/*
 * Turns libgcrypt's error codes into empty or false results and builds HMAC, the key derivation
 * and the XChaCha20 variants from its simpler operations. kdf chains hmac calls, while xseal and
 * xopen derive a subkey with hchacha20 and pass it to a short-lived Aead. An Aead keeps one cipher
 * handle and the last key set in it, so it must not be used by two threads at once. Intermediate
 * secrets are wiped before the functions return.
 */
#include "awg/crypto.h"

#include <gcrypt.h>

#include <cstring>
#include <vector>

#include "awg/crypto_seam.h"
#include "sys/crypto.h"

namespace tv::awg {

void cryptoInit() { sys::initCrypto(); }

namespace gcry {
// Built on first use, so the pointers are filled in even for a caller that runs during static
// initialisation.
Calls& calls() {
  static Calls c;
  return c;
}
}  // namespace gcry

// Hashes the parts as one concatenated string with no lengths between them, so {"ab", "c"} and
// {"a", "bc"} give the same result. More than eight parts are refused.
std::optional<Key> hash(std::initializer_list<Bytes> parts) {
  cryptoInit();
  gcry_buffer_t iov[8] = {};
  if (parts.size() > std::size(iov)) return std::nullopt;
  int n = 0;
  for (Bytes p : parts) {
    // gcry_buffer_t has no const pointer; the library only reads through it.
    iov[n].data = const_cast<uint8_t*>(p.data());
    iov[n].len = p.size();
    ++n;
  }
  Key out;
  if (gcry::calls().hashBuffers(GCRY_MD_BLAKE2S_256, 0, out.data(), iov, n)) return std::nullopt;
  return out;
}

// BLAKE2s mixes the output length into its state, so this is not the first half of a 32-byte
// digest.
std::optional<Mac> mac(Bytes key, Bytes data) {
  cryptoInit();
  gcry_md_hd_t h;
  if (gcry::calls().mdOpen(&h, GCRY_MD_BLAKE2S_128, 0)) return std::nullopt;
  std::optional<Mac> out;
  if (!gcry::calls().mdSetkey(h, key.data(), key.size())) {
    gcry_md_write(h, data.data(), data.size());
    if (const uint8_t* d = gcry_md_read(h, GCRY_MD_BLAKE2S_128)) {
      out.emplace();
      std::memcpy(out->data(), d, out->size());
    }
  }
  gcry_md_close(h);
  return out;
}

std::optional<Key> hmac(const Key& key, std::initializer_list<Bytes> parts) {
  cryptoInit();
  gcry_md_hd_t h;
  if (gcry::calls().mdOpen(&h, GCRY_MD_BLAKE2S_256, 0)) return std::nullopt;
  uint8_t ipad[64], opad[64];
  // HMAC pads the key with zeros to the 64-byte BLAKE2s block, so bytes 32 to 63 of the pads are
  // plain 0x36 and 0x5c.
  for (size_t i = 0; i < 64; ++i) {
    uint8_t k = i < key.size() ? key[i] : 0;
    ipad[i] = k ^ 0x36;
    opad[i] = k ^ 0x5c;
  }
  Key inner;
  std::optional<Key> out;
  gcry_md_write(h, ipad, sizeof ipad);
  for (Bytes p : parts) gcry_md_write(h, p.data(), p.size());
  if (const uint8_t* d = gcry_md_read(h, 0)) {
    std::memcpy(inner.data(), d, 32);
    // Returns the handle to an empty state, so the outer hash covers only opad and the inner
    // digest.
    gcry_md_reset(h);
    gcry_md_write(h, opad, sizeof opad);
    gcry_md_write(h, inner.data(), inner.size());
    if (const uint8_t* o = gcry_md_read(h, 0)) {
      out.emplace();
      std::memcpy(out->data(), o, 32);
    }
  }
  gcry_md_close(h);
  wipe(ipad);
  wipe(opad);
  wipe(inner);
  return out;
}

bool kdf(std::span<Key> out, const Key& key, Bytes input) {
  // key and input are read only in this step, before out is written, so out may overlap them.
  auto t0 = hmac(key, {input});
  bool ok = t0.has_value();
  Key prev{};
  for (size_t i = 0; ok && i < out.size(); ++i) {
    uint8_t idx = static_cast<uint8_t>(i + 1);
    // For two outputs: t1 = HMAC(t0, 1), then t2 = HMAC(t0, t1 || 2). The counter is a single
    // byte, so out must hold at most 255 keys.
    auto t = i == 0 ? hmac(*t0, {Bytes(&idx, 1)}) : hmac(*t0, {prev, Bytes(&idx, 1)});
    ok = t.has_value();
    if (ok) prev = *t;
    out[i] = prev;
    if (t) wipe(*t);
  }
  if (t0) wipe(*t0);
  wipe(prev);
  // A failure midway also clears the outputs already made, so the caller never holds a partial
  // set.
  if (!ok) wipe(out.data(), out.size_bytes());
  return ok;
}

bool x25519(Key& out, const Key& priv, const Key& pub) {
  cryptoInit();
  if (gcry::calls().eccMulPoint(GCRY_ECC_CURVE25519, out.data(), priv.data(), pub.data())) {
    out.fill(0);
    return false;
  }
  // Combines all the bytes without stopping early, so the time taken does not show where the first
  // nonzero byte is. On either kind of failure out is left all zeros.
  uint8_t acc = 0;
  for (uint8_t b : out) acc |= b;
  return acc != 0;
}

std::optional<Key> publicKey(const Key& priv) {
  // The X25519 base point is 9, stored little-endian.
  Key base{};
  base[0] = 9;
  Key out{};
  if (!x25519(out, priv, base)) return std::nullopt;
  return out;
}

bool lowOrder(const Key& pub) {
  // Clamped scalars are multiples of the cofactor 8, so any of them maps a
  // point of order dividing 8 to zero, and every other point elsewhere.
  Key scalar{};
  scalar[0] = 8;
  scalar[31] = 64;
  Key out;
  bool ok = x25519(out, scalar, pub);
  wipe(out);
  // A library failure also answers true, so an error never makes a key look acceptable.
  return !ok;
}

Key generatePrivateKey() {
  Key k;
  randomBytes(k);
  // Clamping clears the low three bits and the top bit and sets bit 254: a first byte of 0xff
  // becomes 0xf8, and a last byte of 0xff becomes 0x7f.
  k[0] &= 248;
  k[31] = (k[31] & 127) | 64;
  return k;
}

void randomBytes(std::span<uint8_t> out) {
  cryptoInit();
  gcry_randomize(out.data(), out.size(), GCRY_STRONG_RANDOM);
}

void nonceBytes(std::span<uint8_t> out) {
  cryptoInit();
  gcry_create_nonce(out.data(), out.size());
}

uint32_t randomU32() {
  uint32_t v;
  nonceBytes(std::span(reinterpret_cast<uint8_t*>(&v), sizeof v));
  return v;
}

namespace {

// n must be 1 to 31, since 0 would shift by the full 32 bits, which is undefined; quarter uses 16,
// 12, 8 and 7.
inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
inline uint32_t load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void quarter(uint32_t* x, int a, int b, int c, int d) {
  x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
  x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
  x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
  x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
}

}  // namespace

Key hchacha20(const Key& key, std::span<const uint8_t, 16> nonce) {
  uint32_t x[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i) x[4 + i] = load32(key.data() + 4 * i);
  for (int i = 0; i < 4; ++i) x[12 + i] = load32(nonce.data() + 4 * i);
  // Ten passes make twenty rounds: the first four calls mix the columns of the 4x4 state, the last
  // four its diagonals.
  for (int r = 0; r < 10; ++r) {
    quarter(x, 0, 4, 8, 12);
    quarter(x, 1, 5, 9, 13);
    quarter(x, 2, 6, 10, 14);
    quarter(x, 3, 7, 11, 15);
    quarter(x, 0, 5, 10, 15);
    quarter(x, 1, 6, 11, 12);
    quarter(x, 2, 7, 8, 13);
    quarter(x, 3, 4, 9, 14);
  }
  Key out;
  // Only words 0 to 3 and 12 to 15 are the subkey. Unlike a ChaCha20 block, the starting state is
  // not added back; adding it would give a different key.
  for (int i = 0; i < 4; ++i) store32(out.data() + 4 * i, x[i]);
  for (int i = 0; i < 4; ++i) store32(out.data() + 16 + 4 * i, x[12 + i]);
  wipe(x);
  return out;
}

Aead::Aead() {
  cryptoInit();
  gcry_cipher_hd_t h;
  // If opening fails, h_ stays null, and seal and open then return false.
  if (!gcry::calls().cipherOpen(&h, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0)) h_ = h;
}

// Setting another key overwrites the one in the handle, which stays usable because seal and open
// set their key on each call.
void Aead::forget() {
  static const Key zero{};
  if (h_) (void)gcry::calls().cipherSetkey(static_cast<gcry_cipher_hd_t>(h_), zero.data(), zero.size());
}

Aead::~Aead() {
  forget();
  if (h_) gcry_cipher_close(static_cast<gcry_cipher_hd_t>(h_));
}

// The order is fixed: key, nonce, associated data, text, then tag. On false, out may already hold
// ciphertext and must not be sent.
bool Aead::seal(const Key& key, std::span<const uint8_t, 12> nonce, Bytes plain, Bytes aad, uint8_t* out) {
  auto h = static_cast<gcry_cipher_hd_t>(h_);
  if (!h || gcry::calls().cipherSetkey(h, key.data(), key.size()) || gcry_cipher_setiv(h, nonce.data(), 12)) return false;
  if (!aad.empty() && gcry_cipher_authenticate(h, aad.data(), aad.size())) return false;
  if (gcry_cipher_encrypt(h, out, plain.size(), plain.data(), plain.size())) return false;
  return !gcry_cipher_gettag(h, out + plain.size(), kTagSize);
}

bool Aead::open(const Key& key, std::span<const uint8_t, 12> nonce, Bytes sealed, Bytes aad, uint8_t* out) {
  auto h = static_cast<gcry_cipher_hd_t>(h_);
  // Checked before the subtraction, which would wrap. Exactly 16 bytes is valid: a tag over an
  // empty text.
  if (!h || sealed.size() < kTagSize) return false;
  size_t n = sealed.size() - kTagSize;
  if (gcry::calls().cipherSetkey(h, key.data(), key.size()) || gcry_cipher_setiv(h, nonce.data(), 12)) return false;
  if (!aad.empty() && gcry_cipher_authenticate(h, aad.data(), aad.size())) return false;
  // Decryption writes out before the tag is checked, so on false the caller must discard its
  // contents.
  if (gcry_cipher_decrypt(h, out, n, sealed.data(), n)) return false;
  return !gcry_cipher_checktag(h, sealed.data() + n, kTagSize);
}

namespace {
std::array<uint8_t, 12> counterNonce(uint64_t counter) {
  std::array<uint8_t, 12> n{};
  // Counter 0x0102 gives n[4] = 0x02 and n[5] = 0x01, the rest zero. A key must not seal twice
  // with the same counter.
  for (int i = 0; i < 8; ++i) n[4 + i] = uint8_t(counter >> (8 * i));
  return n;
}
}  // namespace

bool Aead::seal(const Key& key, uint64_t counter, Bytes plain, Bytes aad, uint8_t* out) {
  return seal(key, counterNonce(counter), plain, aad, out);
}

bool Aead::open(const Key& key, uint64_t counter, Bytes sealed, Bytes aad, uint8_t* out) {
  return open(key, counterNonce(counter), sealed, aad, out);
}

namespace {
// Splits the 24 bytes: the first 16 go into the subkey, the last 8 into bytes 4 to 11 of the short
// nonce.
void xnonce(const Key& key, std::span<const uint8_t, 24> nonce, Key& sub, std::array<uint8_t, 12>& n12) {
  sub = hchacha20(key, nonce.first<16>());
  n12.fill(0);
  std::memcpy(n12.data() + 4, nonce.data() + 16, 8);
}
}  // namespace

bool xseal(const Key& key, std::span<const uint8_t, 24> nonce, Bytes plain, Bytes aad, uint8_t* out) {
  Key sub;
  std::array<uint8_t, 12> n12;
  xnonce(key, nonce, sub, n12);
  Aead a;
  bool ok = a.seal(sub, n12, plain, aad, out);
  wipe(sub);
  return ok;
}

bool xopen(const Key& key, std::span<const uint8_t, 24> nonce, Bytes sealed, Bytes aad, uint8_t* out) {
  Key sub;
  std::array<uint8_t, 12> n12;
  xnonce(key, nonce, sub, n12);
  Aead a;
  bool ok = a.open(sub, n12, sealed, aad, out);
  wipe(sub);
  return ok;
}

void wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

// Resizing up to capacity() does not reallocate; a reallocation would leave the old buffer behind
// unwiped.
void wipeText(std::string& s) {
  // Growing into the spare capacity makes all of it ours to overwrite.
  s.resize(s.capacity());
  wipe(s.data(), s.size());
  s.clear();
}

}  // namespace tv::awg
