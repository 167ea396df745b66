/*
 * Runs both sides of the handshake by folding public keys, shared secrets and ciphertexts into a
 * running chain key and transcript hash, so the peers agree on keys only if they saw the same
 * bytes. An initiator calls writeInitiation, keeps that state and hands it to readResponse. A
 * responder calls readInitiationStart, obtains the static shared secret for the key it finds, then
 * runs readInitiationFinish and writeResponse on the same state. Either side ends with
 * deriveTransportKeys. Reader and writer must mix in the same order, or the next open fails.
 */
#include "awg/noise.h"

#include <cstring>
#include <string_view>

#include "awg/messages.h"

namespace tv::awg {

namespace {

Bytes text(std::string_view s) { return Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// The construction's constants; empty only if the library cannot hash.
struct Initial {
  Key chain{}, hash{};
  bool ok = false;
};

// Computed once, on first use. A failure is cached too, so start() then fails for good.
const Initial& initial() {
  static const Initial k = [] {
    Initial i;
    auto c = awg::hash({text("Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s")});
    if (!c) return i;
    auto h = awg::hash({*c, text("WireGuard v1 zx2c4 Jason@zx2c4.com")});
    if (!h) return i;
    i = {*c, *h, true};
    return i;
  }();
  return k;
}

[[nodiscard]] bool mixHash(Key& h, Bytes data) {
  auto n = hash({h, data});
  if (!n) return false;
  h = *n;
  return true;
}

// The chain advances only if kdf succeeds; the local copy of the output is wiped either way.
[[nodiscard]] bool kdf1(Key& chain, Bytes input) {
  Key out[1];
  bool ok = kdf(out, chain, input);
  if (ok) chain = out[0];
  wipe(out);
  return ok;
}

[[nodiscard]] bool kdf2(Key& chain, Key& k, Bytes input) {
  Key out[2];
  bool ok = kdf(out, chain, input);
  if (ok) {
    chain = out[0];
    k = out[1];
  }
  wipe(out);
  return ok;
}

// Both sides pass the responder's public key, so an initiation meant for another key fails at its
// first open.
[[nodiscard]] bool start(NoiseState& st, const Key& responderPub) {
  const Initial& i = initial();
  if (!i.ok) return false;
  st.chain = i.chain;
  auto h = hash({i.hash, responderPub});
  if (!h) return false;
  st.hash = *h;
  return true;
}

}  // namespace

// Big-endian, so comparing the bytes compares the times. For 1500000000 ns, secs is 2^62 + 1 and
// nanos 500000000, giving 40 00 00 00 00 00 00 01 1d cd 65 00.
Timestamp tai64n(int64_t wallNs) {
  uint64_t secs = (uint64_t(1) << 62) + uint64_t(wallNs / 1000000000);
  uint32_t nanos = uint32_t(wallNs % 1000000000);
  Timestamp t;
  for (int i = 0; i < 8; ++i) t[i] = uint8_t(secs >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) t[8 + i] = uint8_t(nanos >> (24 - 8 * i));
  return t;
}

void NoiseState::wipeAll() { wipe(*this); }

bool writeInitiation(NoiseState& st, const Identity& self, const Key& peerPub, const Key& staticShared,
                     int64_t wallNs, std::span<uint8_t> msg) {
  Key k{}, dh{};
  Wiper w(k, dh);
  if (!start(st, peerPub)) return false;
  st.ephemeralPriv = generatePrivateKey();
  auto epub = publicKey(st.ephemeralPriv);
  if (!epub) return false;
  std::memcpy(msg.data() + kInitEphemeral, epub->data(), 32);
  if (!kdf1(st.chain, *epub) || !mixHash(st.hash, *epub)) return false;
  if (!x25519(dh, st.ephemeralPriv, peerPub) || !kdf2(st.chain, k, dh)) return false;
  Aead aead;
  // Nonce 0 can recur because each derived key seals a single field. The hash goes in as
  // associated data, binding the field to everything before it.
  if (!aead.seal(k, 0, self.pub, st.hash, msg.data() + kInitStatic)) return false;
  // 48 is the 32-byte key plus a 16-byte tag; the 28 below is the 12-byte timestamp plus its tag.
  if (!mixHash(st.hash, msg.subspan(kInitStatic, 48)) || !kdf2(st.chain, k, staticShared)) return false;
  Timestamp ts = tai64n(wallNs);
  if (!aead.seal(k, 0, ts, st.hash, msg.data() + kInitTimestamp)) return false;
  return mixHash(st.hash, msg.subspan(kInitTimestamp, 28));
}

std::optional<ReadInitiation> readInitiationStart(const Identity& self, std::span<const uint8_t> msg) {
  ReadInitiation r;
  NoiseState& st = r.state;
  Key k{}, dh{};
  Wiper w(k, dh);
  auto failed = [&] {
    r.state.wipeAll();
    return std::nullopt;
  };
  if (!start(st, self.pub)) return failed();
  std::memcpy(st.remoteEphemeral.data(), msg.data() + kInitEphemeral, 32);
  if (!kdf1(st.chain, st.remoteEphemeral) || !mixHash(st.hash, st.remoteEphemeral)) return failed();
  if (!x25519(dh, self.priv, st.remoteEphemeral) || !kdf2(st.chain, k, dh)) return failed();
  Aead aead;
  // This needs only the ephemeral exchange, so peerPub is just a claim until readInitiationFinish
  // succeeds.
  if (!aead.open(k, 0, msg.subspan(kInitStatic, 48), st.hash, r.peerPub.data())) return failed();
  if (!mixHash(st.hash, msg.subspan(kInitStatic, 48))) return failed();
  return r;
}

// Opening the timestamp takes a key derived from the static shared secret, which proves the sender
// holds the private key behind peerPub.
bool readInitiationFinish(ReadInitiation& r, const Key& staticShared, std::span<const uint8_t> msg) {
  NoiseState& st = r.state;
  Key k{};
  Wiper w(k);
  Aead aead;
  bool ok = kdf2(st.chain, k, staticShared) &&
            aead.open(k, 0, msg.subspan(kInitTimestamp, 28), st.hash, r.timestamp.data()) &&
            mixHash(st.hash, msg.subspan(kInitTimestamp, 28));
  if (!ok) st.wipeAll();
  return ok;
}

bool writeResponse(NoiseState& st, const Key& peerPub, const Key& psk, std::span<uint8_t> msg) {
  Key dh{};
  Key out[3]{};
  Wiper w(dh, out);
  st.ephemeralPriv = generatePrivateKey();
  auto epub = publicKey(st.ephemeralPriv);
  if (!epub) return false;
  std::memcpy(msg.data() + kRespEphemeral, epub->data(), 32);
  if (!kdf1(st.chain, *epub) || !mixHash(st.hash, *epub)) return false;
  // Ephemeral with ephemeral, then ephemeral with static; readResponse repeats both from the other
  // end in this order.
  if (!x25519(dh, st.ephemeralPriv, st.remoteEphemeral) || !kdf1(st.chain, dh)) return false;
  if (!x25519(dh, st.ephemeralPriv, peerPub) || !kdf1(st.chain, dh)) return false;
  // The preshared key yields three outputs: the next chain, a value for the hash, and the key for
  // the empty field.
  if (!kdf(out, st.chain, psk)) return false;
  st.chain = out[0];
  if (!mixHash(st.hash, out[1])) return false;
  Aead aead;
  // Nothing is encrypted, so the 16 bytes written are the tag alone.
  return aead.seal(out[2], 0, Bytes(), st.hash, msg.data() + kRespEmpty) &&
         mixHash(st.hash, msg.subspan(kRespEmpty, 16));
}

bool readResponse(NoiseState& st, const Identity& self, const Key& psk, std::span<const uint8_t> msg) {
  // Works on a copy and commits it only at the end, so a forged response leaves the handshake able
  // to accept the real one.
  NoiseState t = st;
  Key dh{};
  Key out[3]{};
  Wiper w(t, dh, out);
  std::memcpy(t.remoteEphemeral.data(), msg.data() + kRespEphemeral, 32);
  if (!kdf1(t.chain, t.remoteEphemeral) || !mixHash(t.hash, t.remoteEphemeral)) return false;
  // Both exchanges run before the verdict, so a bad key costs the same time.
  bool ok = x25519(dh, t.ephemeralPriv, t.remoteEphemeral);
  ok = kdf1(t.chain, dh) && ok;
  ok = x25519(dh, self.priv, t.remoteEphemeral) && ok;
  ok = kdf1(t.chain, dh) && ok;
  if (!ok || !kdf(out, t.chain, psk)) return false;
  t.chain = out[0];
  if (!mixHash(t.hash, out[1])) return false;
  Aead aead;
  uint8_t none[1];
  if (!aead.open(out[2], 0, msg.subspan(kRespEmpty, 16), t.hash, none) ||
      !mixHash(t.hash, msg.subspan(kRespEmpty, 16)))
    return false;
  st = t;
  return true;
}

// Both sides get the same pair in the same order, so the responder has to swap their roles.
bool deriveTransportKeys(const NoiseState& st, Key& first, Key& second) {
  Key out[2];
  bool ok = kdf(out, st.chain, Bytes());
  if (ok) {
    first = out[0];
    second = out[1];
  }
  wipe(out);
  return ok;
}

}  // namespace tv::awg
