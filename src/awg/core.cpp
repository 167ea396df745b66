/*
 * Holds the device's peers, identity and session index, and moves whole packets and datagrams
 * through the split transport steps. A new private key changes what each peer shares with us, so
 * it drops the sessions and handshakes made under the old one. Methods ending in Locked expect
 * mutex() to be held; send and receive take it themselves in short stretches, so they must be
 * called without it.
 */
#include "awg/core.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "awg/messages.h"

namespace tv::awg {

namespace {
Bytes text(std::string_view s) { return Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
}  // namespace

Core::Core(const Clock& clock) : clock_(clock) {}

Core::~Core() {
  std::lock_guard lock(mu_);
  removeAllPeersLocked();
  if (self_) wipe(*self_);
  wipe(cookieSecret_);
}

// Picks a whole number of steps of 1,000,000 ticks, from 0 to one below the limit. kMaxJitter must
// be at least one step, or the modulo divides by zero.
Time Core::jitter() const { return Time(int64_t(randomU32() % uint32_t(kMaxJitter.count() / 1000000)) * 1000000); }

void Core::setPrivateKeyLocked(const std::optional<Key>& priv) {
  ++generation_;
  if (self_) wipe(*self_);
  self_.reset();
  wipe(selfMac1Key_);
  wipe(selfCookieKey_);
  if (priv) {
    Identity id;
    id.priv = *priv;
    auto pub = publicKey(*priv);
    auto m1 = pub ? hash({text("mac1----"), *pub}) : std::nullopt;
    auto ck = pub ? hash({text("cookie--"), *pub}) : std::nullopt;
    // A key the library cannot derive from leaves the device without an
    // identity: it then neither starts nor answers handshakes.
    if (m1 && ck) {
      id.pub = *pub;
      // A peer with our own public key cannot exist.
      removePeerLocked(id.pub);
      self_ = id;
      selfMac1Key_ = *m1;
      selfCookieKey_ = *ck;
    }
    wipe(id);
  }
  // staticShared depends on our private key, so each peer's is stale now. Without an identity,
  // deriveStaticLocked leaves the peers not ready.
  for (auto& p : peers_) {
    resetHandshakeLocked(*p);
    clearKeysLocked(*p);
    deriveStaticLocked(*p);
  }
}

void Core::deriveStaticLocked(Peer& p) {
  // x25519 fails for a low-order public key, whose shared secret anyone can
  // know: such a peer never handshakes.
  bool shared = self_ && x25519(p.staticShared, self_->priv, p.pub);
  auto m1 = hash({text("mac1----"), p.pub});
  auto ck = hash({text("cookie--"), p.pub});
  p.ready = shared && m1 && ck;
  if (m1) p.mac1Key = *m1;
  if (ck) p.cookieKey = *ck;
  // With no identity x25519 is not run at all, so this also clears the secret left from an earlier
  // key.
  if (!p.ready) wipe(p.staticShared);
}

void Core::resetHandshakeLocked(Peer& p) {
  if (p.hs != Peer::Hs::None) {
    auto it = index_.find(p.hsIndex);
    // An entry that already has a keypair belongs to a session and must outlive the handshake.
    if (it != index_.end() && !it->second.keypair) index_.erase(it);
  }
  p.hs = Peer::Hs::None;
  p.noise.wipeAll();
}

std::shared_ptr<Peer> Core::findPeerLocked(const Key& pub) const {
  for (auto& p : peers_)
    if (p->pub == pub) return p;
  return nullptr;
}

std::shared_ptr<Peer> Core::addPeerLocked(const Key& pub) {
  if (auto p = findPeerLocked(pub)) return p;
  auto p = std::make_shared<Peer>();
  p->pub = pub;
  deriveStaticLocked(*p);
  peers_.push_back(p);
  return p;
}

void Core::removePeerLocked(const Key& pub) {
  auto it = std::find_if(peers_.begin(), peers_.end(), [&](auto& p) { return p->pub == pub; });
  if (it == peers_.end()) return;
  // This reference keeps the peer alive after the erase; pub may be a field of that same peer, as
  // it is when removeAllPeersLocked calls.
  auto p = *it;
  peers_.erase(it);
  p->removed = true;
  p->ready = false;
  clearKeysLocked(*p);
  resetHandshakeLocked(*p);
  p->staged.clear();
  wipe(p->psk);
  wipe(p->staticShared);
}

void Core::removeAllPeersLocked() {
  while (!peers_.empty()) removePeerLocked(peers_.front()->pub);
}

void Core::setKeepaliveLocked(Peer& p, uint32_t seconds, Outbox& out) {
  bool was = p.keepaliveInterval != 0;
  p.keepaliveInterval = seconds;
  if (seconds == 0) p.tPersistent = kNever;
  // Only switching from off to on sends at once: 0 to 25 does, 25 to 10 does not.
  if (seconds != 0 && !was && up_) {
    if (auto sp = findPeerLocked(p.pub)) sendKeepaliveLocked(sp, out);
  }
}

void Core::upLocked(Outbox& out) {
  ++generation_;
  up_ = true;
  for (auto& p : peers_)
    if (p->keepaliveInterval) sendKeepaliveLocked(p, out);
}

void Core::downLocked() {
  ++generation_;
  up_ = false;
  for (auto& p : peers_) {
    clearKeysLocked(*p);
    resetHandshakeLocked(*p);
    // The far past, as in a new peer. Time::min() would overflow when subtracted from a positive
    // time; this value leaves room.
    p->lastInitiationSent = Time(-(int64_t(1) << 62));
    p->tRetransmit = p->tSendKeepalive = p->tNewHandshake = p->tZeroKeys = p->tPersistent = kNever;
    p->staged.clear();
  }
}

// The index is not reserved here: the caller must enter it in index_ before asking for another.
// Zero is never returned.
uint32_t Core::newIndexLocked() {
  while (true) {
    uint32_t i;
    randomBytes(std::span(reinterpret_cast<uint8_t*>(&i), sizeof i));
    if (i != 0 && !index_.contains(i)) return i;
  }
}

// addr points into packet and lives no longer than it; on false, addr and family are untouched.
// The minimum sizes cover the last address exactly: 16 + 4 = 20 and 24 + 16 = 40.
bool packetAddress(Bytes packet, bool source, const uint8_t*& addr, uint8_t& family) {
  if (packet.empty()) return false;
  int v = packet[0] >> 4;
  if (v == 4 && packet.size() >= 20) {
    addr = packet.data() + (source ? 12 : 16);
    family = 4;
    return true;
  }
  if (v == 6 && packet.size() >= 40) {
    addr = packet.data() + (source ? 8 : 24);
    family = 6;
    return true;
  }
  return false;
}

size_t packetLength(Bytes packet) {
  if (packet.empty()) return 0;
  int v = packet[0] >> 4;
  if (v == 4 && packet.size() >= 20) return size_t(packet[2]) << 8 | packet[3];
  // The IPv6 field leaves out the 40-byte header, while the IPv4 one includes its own: a field of
  // 1500 gives 1540 here and 1500 above. Neither is compared with packet.size().
  if (v == 6 && packet.size() >= 40) return (size_t(packet[4]) << 8 | packet[5]) + 40;
  return 0;
}

// The longest matching prefix wins: with a /8 and a /16 that both contain addr, the /16 is taken.
// Starting at -1 lets a /0 match, and between equal lengths the first found stays. Null when
// nothing matches.
std::shared_ptr<Peer> Core::routeLocked(const uint8_t* addr, uint8_t family) const {
  std::shared_ptr<Peer> best;
  int bestBits = -1;
  for (auto& p : peers_)
    for (auto& pre : p->allowed)
      if (int(pre.bits) > bestBits && contains(pre, addr, family)) {
        best = p;
        bestBits = pre.bits;
      }
  return best;
}

void Core::send(Bytes packet, Outbox& out) {
  std::vector<uint8_t> buf(kTransportHeader + packet.size() + 32);
  Outgoing og;
  {
    std::lock_guard lock(mu_);
    if (!prepareOutgoingLocked(packet, og, out)) return;
  }
  if (!packet.empty()) std::memcpy(buf.data() + kTransportHeader, packet.data(), packet.size());
  size_t n;
  {
    // aead_ is shared, so sealing needs the lock again; the allocation and the copy stay outside
    // it.
    std::lock_guard lock(mu_);
    n = seal(aead_, og, buf.data(), packet.size());
    aead_.forget();
    if (n == 0) {
      ++dropped_;
      return;
    }
  }
  buf.resize(n);
  out.datagrams.push_back({og.to, std::move(buf)});
}

void Core::receive(Bytes datagram, const Endpoint& from, Outbox& out, bool underLoad) {
  Classified c;
  {
    std::lock_guard lock(mu_);
    c = classify(obf_, datagram);
    if (c.kind == Kind::Junk) {
      ++dropped_;
      return;
    }
  }
  if (c.kind != Kind::Transport) {
    receiveHandshake(c.kind, c.message, datagram.size(), from, out, underLoad);
    return;
  }
  Incoming in;
  {
    std::lock_guard lock(mu_);
    if (!lookupIncomingLocked(c.message, in)) return;
  }
  // The message is opened in place, and the caller's datagram is read-only, hence the copy. The
  // local Aead lets this run without the lock that guards aead_.
  std::vector<uint8_t> msg(c.message.begin(), c.message.end());
  Aead aead;
  int n = open(aead, in, msg);
  std::lock_guard lock(mu_);
  // Zero is not a failure: an empty keepalive must still reach acceptIncomingLocked, though it
  // delivers no packet.
  if (n < 0) {
    ++dropped_;
    return;
  }
  auto plain = std::span<const uint8_t>(msg).subspan(kTransportHeader, size_t(n));
  size_t len = acceptIncomingLocked(in, plain, datagram.size(), from, out);
  if (len) out.packets.push_back({in.peer, std::vector<uint8_t>(plain.begin(), plain.begin() + len)});
}

}  // namespace tv::awg
