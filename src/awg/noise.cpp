#include "awg/noise.h"

#include <cstring>
#include <string_view>

#include "awg/messages.h"

namespace tv::awg {

namespace {

Bytes text(std::string_view s) { return Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

const Key& initialChain() {
  static const Key k = hash({text("Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s")});
  return k;
}

const Key& initialHash() {
  static const Key k = hash({initialChain(), text("WireGuard v1 zx2c4 Jason@zx2c4.com")});
  return k;
}

void mixHash(Key& h, Bytes data) { h = hash({h, data}); }

void kdf1(Key& chain, Bytes input) {
  Key out[1];
  kdf(out, chain, input);
  chain = out[0];
  wipe(out);
}

void kdf2(Key& chain, Key& k, Bytes input) {
  Key out[2];
  kdf(out, chain, input);
  chain = out[0];
  k = out[1];
  wipe(out);
}

}  // namespace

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
  st.chain = initialChain();
  st.hash = hash({initialHash(), peerPub});
  st.ephemeralPriv = generatePrivateKey();
  Key epub = publicKey(st.ephemeralPriv);
  std::memcpy(msg.data() + kInitEphemeral, epub.data(), 32);
  kdf1(st.chain, epub);
  mixHash(st.hash, epub);
  Key k, dh;
  if (!x25519(dh, st.ephemeralPriv, peerPub)) return false;
  kdf2(st.chain, k, dh);
  Aead aead;
  if (!aead.seal(k, 0, self.pub, st.hash, msg.data() + kInitStatic)) return false;
  mixHash(st.hash, msg.subspan(kInitStatic, 48));
  kdf2(st.chain, k, staticShared);
  Timestamp ts = tai64n(wallNs);
  if (!aead.seal(k, 0, ts, st.hash, msg.data() + kInitTimestamp)) return false;
  mixHash(st.hash, msg.subspan(kInitTimestamp, 28));
  wipe(k);
  wipe(dh);
  return true;
}

std::optional<ReadInitiation> readInitiationStart(const Identity& self, std::span<const uint8_t> msg) {
  ReadInitiation r;
  NoiseState& st = r.state;
  st.chain = initialChain();
  st.hash = hash({initialHash(), self.pub});
  std::memcpy(st.remoteEphemeral.data(), msg.data() + kInitEphemeral, 32);
  kdf1(st.chain, st.remoteEphemeral);
  mixHash(st.hash, st.remoteEphemeral);
  Key k, dh;
  if (!x25519(dh, self.priv, st.remoteEphemeral)) return std::nullopt;
  kdf2(st.chain, k, dh);
  Aead aead;
  bool ok = aead.open(k, 0, msg.subspan(kInitStatic, 48), st.hash, r.peerPub.data());
  wipe(k);
  wipe(dh);
  if (!ok) return std::nullopt;
  mixHash(st.hash, msg.subspan(kInitStatic, 48));
  return r;
}

bool readInitiationFinish(ReadInitiation& r, const Key& staticShared, std::span<const uint8_t> msg) {
  NoiseState& st = r.state;
  Key k;
  kdf2(st.chain, k, staticShared);
  Aead aead;
  bool ok = aead.open(k, 0, msg.subspan(kInitTimestamp, 28), st.hash, r.timestamp.data());
  wipe(k);
  if (!ok) return false;
  mixHash(st.hash, msg.subspan(kInitTimestamp, 28));
  return true;
}

bool writeResponse(NoiseState& st, const Key& peerPub, const Key& psk, std::span<uint8_t> msg) {
  st.ephemeralPriv = generatePrivateKey();
  Key epub = publicKey(st.ephemeralPriv);
  std::memcpy(msg.data() + kRespEphemeral, epub.data(), 32);
  kdf1(st.chain, epub);
  mixHash(st.hash, epub);
  Key dh;
  if (!x25519(dh, st.ephemeralPriv, st.remoteEphemeral)) return false;
  kdf1(st.chain, dh);
  if (!x25519(dh, st.ephemeralPriv, peerPub)) return false;
  kdf1(st.chain, dh);
  Key out[3];
  kdf(out, st.chain, psk);
  st.chain = out[0];
  mixHash(st.hash, out[1]);
  Aead aead;
  bool ok = aead.seal(out[2], 0, Bytes(), st.hash, msg.data() + kRespEmpty);
  mixHash(st.hash, msg.subspan(kRespEmpty, 16));
  wipe(out);
  wipe(dh);
  return ok;
}

bool readResponse(NoiseState& st, const Identity& self, const Key& psk, std::span<const uint8_t> msg) {
  NoiseState t = st;
  std::memcpy(t.remoteEphemeral.data(), msg.data() + kRespEphemeral, 32);
  kdf1(t.chain, t.remoteEphemeral);
  mixHash(t.hash, t.remoteEphemeral);
  Key dh;
  bool ok = x25519(dh, t.ephemeralPriv, t.remoteEphemeral);
  kdf1(t.chain, dh);
  ok = x25519(dh, self.priv, t.remoteEphemeral) && ok;
  kdf1(t.chain, dh);
  Key out[3];
  kdf(out, t.chain, psk);
  t.chain = out[0];
  mixHash(t.hash, out[1]);
  Aead aead;
  uint8_t none[1];
  ok = aead.open(out[2], 0, msg.subspan(kRespEmpty, 16), t.hash, none) && ok;
  mixHash(t.hash, msg.subspan(kRespEmpty, 16));
  wipe(out);
  wipe(dh);
  if (ok) st = t;
  t.wipeAll();
  return ok;
}

void deriveTransportKeys(const NoiseState& st, Key& first, Key& second) {
  Key out[2];
  kdf(out, st.chain, Bytes());
  first = out[0];
  second = out[1];
  wipe(out);
}

}  // namespace tv::awg
