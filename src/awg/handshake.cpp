// Handshake messages of the core: initiations, responses and cookie replies,
// with their macs, prefixes, junk and replaced types.
#include <algorithm>
#include <cstring>

#include "awg/core.h"
#include "awg/messages.h"

namespace tv::awg {

namespace {

// Gathers the differences of all 16 bytes instead of stopping at the first, so the time taken does
// not tell how many leading bytes matched.
bool equalMac(const uint8_t* a, const uint8_t* b) {
  uint8_t acc = 0;
  for (size_t i = 0; i < 16; ++i) acc |= a[i] ^ b[i];
  return acc == 0;
}

}  // namespace

// What a received handshake message is checked and answered with, copied
// under the lock; wiped when done.
struct Core::HandshakeContext {
  Identity self;
  Key mac1Key{}, cookieKey{};
  // Compared with generation_ whenever the lock is taken again: a difference means the keys copied
  // here are no longer the device's.
  uint64_t generation = 0;
  ~HandshakeContext() { wipe(self); }
};

// Fills in both macs at the end of a handshake message. mac1 covers all bytes before it and mac2
// covers mac1 as well, so type and indices must be in place before the call. On false the message
// is incomplete and must not be sent.
bool Core::addMacs(Peer& p, std::span<uint8_t> msg, size_t mac1Off) {
  auto m1 = mac(p.mac1Key, msg.first(mac1Off));
  if (!m1) return false;
  std::memcpy(msg.data() + mac1Off, m1->data(), 16);
  // A cookie is used a little less long than the peer keeps its secret.
  if (p.hasCookie && now() - p.cookieTime < kCookieRefreshTime - kRekeyTimeout) {
    auto m2 = mac(p.cookie, msg.first(mac1Off + 16));
    if (!m2) return false;
    std::memcpy(msg.data() + mac1Off + 16, m2->data(), 16);
  } else {
    std::memset(msg.data() + mac1Off + 16, 0, 16);
  }
  // Kept because a cookie reply is sealed with this mac1 as additional data; receiveCookieLocked
  // cannot open it otherwise.
  p.lastMac1 = *m1;
  p.hasLastMac1 = true;
  return true;
}

// The cookie is a mac of the sender's address and port under a secret, so it can be computed again
// for each message and nothing is stored per sender. Once the secret is renewed, cookies made with
// the old one no longer match.
std::optional<Mac> Core::cookieForLocked(const Endpoint& from) {
  if (now() - cookieSecretTime_ >= kCookieRefreshTime) {
    randomBytes(cookieSecret_);
    cookieSecretTime_ = now();
  }
  // Room for 16 address bytes and 2 port bytes, high byte first: port 51820 becomes 0xca 0x6c.
  // IPv4 uses only 6 bytes of it.
  uint8_t buf[18];
  size_t n = from.ip.size();
  std::memcpy(buf, from.ip.bytes.data(), n);
  buf[n] = uint8_t(from.port >> 8);
  buf[n + 1] = uint8_t(from.port);
  return mac(cookieSecret_, Bytes(buf, n + 2));
}

// Queues a finished message behind `prefix` random bytes, preceded by junk datagrams if asked.
// Without a valid endpoint nothing is queued. The prefix counts towards txBytes, the junk does
// not.
void Core::emitHandshake(Peer& p, std::vector<uint8_t> msg, int64_t prefix, Outbox& out, bool junk) {
  if (!p.endpoint.valid()) return;
  if (junk) {
    for (int64_t i = 0; i < obf_.jc; ++i) {
      // The +1 makes jmax itself reachable and keeps the divisor above zero when both limits are
      // equal: 40 to 70 gives a span of 31 and lengths 40 + 0..30.
      size_t span = size_t(obf_.jmax - obf_.jmin) + 1;
      size_t n = size_t(obf_.jmin) + randomU32() % span;
      std::vector<uint8_t> j(n);
      nonceBytes(j);
      out.datagrams.push_back({p.endpoint, std::move(j)});
    }
  }
  std::vector<uint8_t> d(size_t(prefix) + msg.size());
  if (prefix) nonceBytes(std::span(d).first(size_t(prefix)));
  std::memcpy(d.data() + prefix, msg.data(), msg.size());
  p.txBytes += d.size();
  out.datagrams.push_back({p.endpoint, std::move(d)});
}

// Starts a handshake, at most one per kRekeyTimeout and peer; a call that comes sooner does
// nothing. The time is noted before the message is built, so a failed attempt counts too. A call
// that is not a retry starts the attempt count again.
void Core::sendInitiationLocked(const std::shared_ptr<Peer>& sp, bool retry, Outbox& out) {
  Peer& p = *sp;
  if (!self_ || !up_ || p.removed || !p.ready) return;
  if (!retry) p.attempts = 0;
  if (now() - p.lastInitiationSent < kRekeyTimeout) return;
  p.lastInitiationSent = now();
  // Armed first: an initiation the library failed to make is retried too.
  p.tRetransmit = now() + kRekeyTimeout + jitter();
  resetHandshakeLocked(p);
  std::vector<uint8_t> msg(kInitiationSize);
  p.hsIndex = newIndexLocked();
  if (!writeInitiation(p.noise, *self_, p.pub, p.staticShared, clock_.wallNs(), msg)) {
    p.noise.wipeAll();
    return;
  }
  // Type and sender index go in before addMacs, which covers them.
  putU32(msg.data(), uint32_t(obf_.h1));
  putU32(msg.data() + kInitSender, p.hsIndex);
  if (!addMacs(p, msg, kInitMac1)) {
    p.noise.wipeAll();
    return;
  }
  // Only a complete message makes the handshake pending. The null keypair marks the index as
  // waiting for a response; receiveResponse refuses entries that already have one.
  p.hs = Peer::Hs::InitiationSent;
  index_[p.hsIndex] = {sp, nullptr};
  timersTraversal(p);
  timersAuthSent(p);
  emitHandshake(p, std::move(msg), obf_.s1, out, true);
}

// Checks a handshake message in order of cost: mac1, then under load the cookie and the address's
// share, and only then the public-key work. The lock is taken for short copies and updates, so the
// costly steps run without it and later stages must check the state again.
void Core::receiveHandshake(Kind kind, Bytes msg, size_t wireSize, const Endpoint& from, Outbox& out,
                            bool underLoad) {
  HandshakeContext ctx;
  {
    std::lock_guard lock(mu_);
    if (!self_ || !up_) return;
    // A cookie reply carries no mac1; it is authenticated by opening its sealed cookie.
    if (kind == Kind::CookieReply) {
      receiveCookieLocked(msg);
      return;
    }
    ctx.self = *self_;
    ctx.mac1Key = selfMac1Key_;
    ctx.cookieKey = selfCookieKey_;
    ctx.generation = generation_;
  }
  size_t mac1Off = kind == Kind::Initiation ? kInitMac1 : kRespMac1;
  // mac1 first: nothing else is spent on a message that does not carry it.
  auto m1 = mac(ctx.mac1Key, msg.first(mac1Off));
  if (!m1 || !equalMac(m1->data(), msg.data() + mac1Off)) {
    std::lock_guard lock(mu_);
    dropHandshakeLocked(&HandshakeDrops::invalid);
    return;
  }
  if (underLoad) {
    std::optional<Mac> cookie;
    {
      std::lock_guard lock(mu_);
      cookie = cookieForLocked(from);
    }
    auto m2 = cookie ? mac(*cookie, msg.first(mac1Off + 16)) : std::nullopt;
    // Takes mu_ itself, so it must be called with the lock released.
    auto droppedForCookie = [&] {
      std::lock_guard lock(mu_);
      ++hsDrops_.cookie;
    };
    if (!m2) return droppedForCookie();
    // A sender without a current cookie leaves mac2 zero, as addMacs does, and so ends up here.
    if (!equalMac(m2->data(), msg.data() + mac1Off + 16)) {
      // Answered with a cookie instead: the message itself goes no further.
      std::vector<uint8_t> reply(kCookieReplySize);
      // In WireGuard's layout the sender's index follows the four-byte type in initiations and
      // responses alike. Echoing it lets the sender find the peer the reply belongs to.
      std::memcpy(reply.data() + kCookieReceiver, msg.data() + 4, 4);
      uint8_t* nonce = reply.data() + kCookieNonce;
      randomBytes(std::span(nonce, 24));
      // The received mac1 is bound in as additional data, so the reply opens only for the sender
      // of this very message.
      if (!xseal(ctx.cookieKey, std::span<const uint8_t, 24>(nonce, 24), *cookie, msg.subspan(mac1Off, 16),
                 reply.data() + kCookieSealed))
        return droppedForCookie();
      std::lock_guard lock(mu_);
      ++hsDrops_.cookie;
      putU32(reply.data(), uint32_t(obf_.h3));
      out.datagrams.push_back({from, std::move(reply)});
      return;
    }
    // A valid cookie proves the address, not good intent: each address
    // still gets only its share of the handshake work.
    std::lock_guard lock(mu_);
    if (!limiter_.allow(from.ip, now())) {
      ++hsDrops_.rateLimited;
      return;
    }
  }
  if (kind == Kind::Initiation)
    receiveInitiation(ctx, msg, wireSize, from, out);
  else
    receiveResponse(ctx, msg, wireSize, from, out);
}

// Names the counter for an initiation that freshInitiationLocked has just refused, under the same
// lock. A newer timestamp means only the flood gap stopped it, hence rateLimited; an equal or
// older one is superseded.
uint64_t HandshakeDrops::*Core::staleInitiationLocked(const Peer& p, const Timestamp& ts) const {
  return std::memcmp(ts.data(), p.lastTimestamp.data(), ts.size()) > 0 ? &HandshakeDrops::rateLimited
                                                                        : &HandshakeDrops::superseded;
}

// Comparing bytes gives the order in time because the timestamp is stored with its most
// significant byte first.
bool Core::freshInitiationLocked(const Peer& p, const Timestamp& ts) const {
  // Replays and floods: the timestamp must grow, and at most one
  // initiation per peer is taken every 50 ms.
  return std::memcmp(ts.data(), p.lastTimestamp.data(), ts.size()) > 0 &&
         now() - p.lastInitiationConsumed >= kInitiationFloodGap;
}

// Answers an initiation in steps, taking the lock between them to copy the peer's keys, to check
// freshness and finally to commit. The peer's state changes only in the last step, after
// everything that can fail.
void Core::receiveInitiation(const HandshakeContext& ctx, Bytes msg, size_t wireSize, const Endpoint& from,
                             Outbox& out) {
  auto dropped = [&](uint64_t HandshakeDrops::*reason) {
    std::lock_guard lock(mu_);
    dropHandshakeLocked(reason);
  };
  auto invalid = [&] { dropped(&HandshakeDrops::invalid); };
  // One exchange with our private key decrypts who the initiator claims to be.
  auto r = readInitiationStart(ctx.self, msg);
  if (!r) return invalid();
  std::shared_ptr<Peer> sp;
  Key shared{}, psk{};
  Wiper wipeKeys(shared, psk);
  {
    std::lock_guard lock(mu_);
    sp = findPeerLocked(r->peerPub);
    // With a changed generation the message was read with a key that has been replaced, so it
    // counts as superseded; an unknown or unready peer makes it invalid.
    if (ctx.generation != generation_ || !sp || !sp->ready) {
      dropHandshakeLocked(ctx.generation != generation_ ? &HandshakeDrops::superseded : &HandshakeDrops::invalid);
      r->state.wipeAll();
      return;
    }
    shared = sp->staticShared;
    psk = sp->psk;
  }
  if (!readInitiationFinish(*r, shared, msg)) return invalid();
  Wiper wipeState(r->state);
  {
    std::lock_guard lock(mu_);
    // A first check, so that a replay does not cost the work of a response. It is repeated below
    // because the lock is released in between.
    if (!freshInitiationLocked(*sp, r->timestamp)) {
      dropHandshakeLocked(staleInitiationLocked(*sp, r->timestamp));
      return;
    }
  }
  std::vector<uint8_t> resp(kResponseSize);
  auto kp = std::make_shared<Keypair>();
  // The responder takes the receiving key first and the sending key second; receiveResponse passes
  // them the other way round, so each side's sending key is the other's receiving key.
  if (!writeResponse(r->state, sp->pub, psk, resp) || !deriveTransportKeys(r->state, kp->recv, kp->send))
    return invalid();

  std::lock_guard lock(mu_);
  // Nothing that happened meanwhile may be overtaken: a new key, the device
  // going down, the peer's removal, or another initiation taken first.
  if (ctx.generation != generation_ || !up_ || sp->removed) {
    dropHandshakeLocked(&HandshakeDrops::superseded);
    return;
  }
  if (!freshInitiationLocked(*sp, r->timestamp)) {
    dropHandshakeLocked(staleInitiationLocked(*sp, r->timestamp));
    return;
  }
  Peer& p = *sp;
  kp->localIndex = newIndexLocked();
  kp->remoteIndex = getU32(msg.data() + kInitSender);
  kp->created = now();
  kp->initiator = false;
  putU32(resp.data(), uint32_t(obf_.h2));
  putU32(resp.data() + kRespSender, kp->localIndex);
  putU32(resp.data() + kRespReceiver, kp->remoteIndex);
  if (!addMacs(p, resp, kRespMac1)) {
    dropHandshakeLocked(&HandshakeDrops::invalid);
    return;
  }
  // Recorded only now: had an earlier step failed, the same timestamp would still be accepted.
  p.lastTimestamp = r->timestamp;
  p.lastInitiationConsumed = now();
  // The initiation is authenticated, so the peer is now reached where it came from. This must
  // precede emitHandshake, which sends the response to p.endpoint.
  p.endpoint = from;
  p.rxBytes += wireSize;
  timersAuthReceived(p);
  timersTraversal(p);
  resetHandshakeLocked(p);
  // Unlike an initiation's entry, this one has its keypair from the start, so a response naming
  // this index is refused as stale.
  index_[kp->localIndex] = {sp, kp};
  addKeypairLocked(p, kp);
  timersSessionDerived(p);
  timersTraversal(p);
  timersAuthSent(p);
  emitHandshake(p, std::move(resp), obf_.s2, out, false);
}

// Completes a handshake begun by sendInitiationLocked. The keys are derived without the lock, from
// a copy of the noise state, so a forged or damaged response leaves the pending handshake intact
// for the real one.
void Core::receiveResponse(const HandshakeContext& ctx, Bytes msg, size_t wireSize, const Endpoint& from,
                           Outbox& out) {
  uint32_t idx = getU32(msg.data() + kRespReceiver);
  std::shared_ptr<Peer> sp;
  NoiseState st;
  Key psk{};
  Wiper wipeKeys(st, psk);
  {
    std::lock_guard lock(mu_);
    auto it = index_.find(idx);
    // An entry with a keypair is a finished handshake, so a repeated response ends here.
    if (it == index_.end() || it->second.keypair) {
      dropHandshakeLocked(&HandshakeDrops::staleIndex);
      return;
    }
    if (ctx.generation != generation_ || it->second.peer->hs != Peer::Hs::InitiationSent ||
        it->second.peer->hsIndex != idx) {
      dropHandshakeLocked(&HandshakeDrops::superseded);
      return;
    }
    sp = it->second.peer;
    st = sp->noise;
    psk = sp->psk;
  }
  auto kp = std::make_shared<Keypair>();
  bool ok = readResponse(st, ctx.self, psk, msg) && deriveTransportKeys(st, kp->send, kp->recv);

  std::lock_guard lock(mu_);
  Peer& p = *sp;
  // The handshake must still be the one the response answers.
  auto it = index_.find(idx);
  if (!ok) {
    dropHandshakeLocked(&HandshakeDrops::invalid);
    return;
  }
  if (ctx.generation != generation_ || !up_ || p.removed || p.hs != Peer::Hs::InitiationSent ||
      p.hsIndex != idx || it == index_.end() || it->second.keypair) {
    dropHandshakeLocked(&HandshakeDrops::superseded);
    return;
  }
  p.noise.wipeAll();
  p.hs = Peer::Hs::None;
  kp->localIndex = idx;
  kp->remoteIndex = getU32(msg.data() + kRespSender);
  kp->created = now();
  kp->initiator = true;
  // The index from the initiation now stands for the session: the entry gains its keypair and no
  // new index is needed.
  it->second.keypair = kp;
  addKeypairLocked(p, kp);
  p.endpoint = from;
  p.rxBytes += wireSize;
  timersAuthReceived(p);
  timersTraversal(p);
  timersHandshakeComplete(p, out);
  timersSessionDerived(p);
  // Confirms the session at once: staged packets, or else a keepalive.
  sendKeepaliveLocked(sp, out);
}

// Stores the cookie for the next handshake message; nothing is sent again here. The index may
// belong to a pending initiation or to a keypair, since responses can be answered with a cookie
// too.
void Core::receiveCookieLocked(Bytes msg) {
  auto it = index_.find(getU32(msg.data() + kCookieReceiver));
  if (it == index_.end()) return dropHandshakeLocked(&HandshakeDrops::staleIndex);
  Peer& p = *it->second.peer;
  if (!p.hasLastMac1) return dropHandshakeLocked(&HandshakeDrops::cookie);
  Mac cookie;
  std::span<const uint8_t, 24> nonce(msg.data() + kCookieNonce, 24);
  // Opens only with the mac1 of the last message sent to this peer. On failure a cookie held
  // earlier stays in use.
  if (!xopen(p.cookieKey, nonce, msg.subspan(kCookieSealed, 32), p.lastMac1, cookie.data())) {
    dropHandshakeLocked(&HandshakeDrops::cookie);
    return;
  }
  p.cookie = cookie;
  p.cookieTime = now();
  p.hasCookie = true;
  // One reply per message sent: a second is refused until addMacs records a new mac1.
  p.hasLastMac1 = false;
}

}  // namespace tv::awg
