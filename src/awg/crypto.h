// The primitives of the Noise IK handshake and the transport: X25519,
// ChaCha20-Poly1305, XChaCha20-Poly1305, BLAKE2s (plain, keyed, HMAC) and
// the HKDF built on it. All of them sit on libgcrypt except HChaCha20.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <tuple>

namespace tv::awg {

using Key = std::array<uint8_t, 32>;
using Mac = std::array<uint8_t, 16>;
using Bytes = std::span<const uint8_t>;

constexpr size_t kTagSize = 16;

// Initialises libgcrypt (once, shared with the rest of the program); every
// function here calls it.
void cryptoInit();

// Every result below is empty (or false) when the library fails: callers
// drop what they were making, so a failure never reaches the wire.
[[nodiscard]] std::optional<Key> hash(std::initializer_list<Bytes> parts);
// Keyed BLAKE2s with a 16-byte output (mac1, mac2, cookies).
[[nodiscard]] std::optional<Mac> mac(Bytes key, Bytes data);
[[nodiscard]] std::optional<Key> hmac(const Key& key, std::initializer_list<Bytes> parts);
// HKDF over HMAC-BLAKE2s: fills out[0..n) with t1..tn.
[[nodiscard]] bool kdf(std::span<Key> out, const Key& key, Bytes input);

// RFC 7748 X25519. False when the result is all zeros (a low-order point).
[[nodiscard]] bool x25519(Key& out, const Key& priv, const Key& pub);
[[nodiscard]] std::optional<Key> publicKey(const Key& priv);
// Whether a public key is a point of small order, whose shared secret with
// any private key is zero.
bool lowOrder(const Key& pub);
Key generatePrivateKey();

void randomBytes(std::span<uint8_t> out);
// Cheaper random for values that need not be secret (junk, jitter).
void nonceBytes(std::span<uint8_t> out);
uint32_t randomU32();

// HChaCha20: the subkey for XChaCha20 from a key and the first 16 nonce bytes.
Key hchacha20(const Key& key, std::span<const uint8_t, 16> nonce);

// ChaCha20-Poly1305 with a reusable cipher handle, so the transport path
// allocates nothing per packet. One per thread.
class Aead {
 public:
  Aead();
  ~Aead();
  Aead(const Aead&) = delete;
  Aead& operator=(const Aead&) = delete;

  // out holds plain.size() + 16 bytes; in place (out.data() == plain.data()) works.
  [[nodiscard]] bool seal(const Key& key, std::span<const uint8_t, 12> nonce, Bytes plain, Bytes aad, uint8_t* out);
  // out holds sealed.size() - 16 bytes; false when the tag does not match.
  [[nodiscard]] bool open(const Key& key, std::span<const uint8_t, 12> nonce, Bytes sealed, Bytes aad, uint8_t* out);

  // The transport nonce: 32 zero bits, then the counter little-endian.
  [[nodiscard]] bool seal(const Key& key, uint64_t counter, Bytes plain, Bytes aad, uint8_t* out);
  [[nodiscard]] bool open(const Key& key, uint64_t counter, Bytes sealed, Bytes aad, uint8_t* out);

  // Replaces the key the handle holds, once its keypair is gone.
  void forget();

 private:
  void* h_ = nullptr;
};

[[nodiscard]] bool xseal(const Key& key, std::span<const uint8_t, 24> nonce, Bytes plain, Bytes aad, uint8_t* out);
[[nodiscard]] bool xopen(const Key& key, std::span<const uint8_t, 24> nonce, Bytes sealed, Bytes aad, uint8_t* out);

// Overwrites secret material in a way the optimiser keeps.
void wipe(void* p, size_t n);
template <class T>
void wipe(T& v) { wipe(&v, sizeof v); }
// Overwrites the whole buffer of a text that held a secret (its spare
// capacity too) and empties it.
void wipeText(std::string& s);

// Wipes the secrets it names when it leaves its scope, on every path.
template <class... T>
class Wiper {
 public:
  explicit Wiper(T&... t) : items_(t...) {}
  ~Wiper() {
    std::apply([](auto&... v) { (wipe(v), ...); }, items_);
  }
  Wiper(const Wiper&) = delete;
  Wiper& operator=(const Wiper&) = delete;

 private:
  std::tuple<T&...> items_;
};

}  // namespace tv::awg
