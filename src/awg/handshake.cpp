// Handshake messages of the core: initiations, responses and cookie replies,
// with their macs, prefixes, junk and replaced types.
#include <algorithm>
#include <cstring>

#include "awg/core.h"
#include "awg/messages.h"

namespace tv::awg {

namespace {

bool equalMac(const uint8_t* a, const uint8_t* b) {
  uint8_t acc = 0;
  for (size_t i = 0; i < 16; ++i) acc |= a[i] ^ b[i];
  return acc == 0;
}

}  // namespace

void Core::addMacs(Peer& p, std::span<uint8_t> msg, size_t mac1Off) {
  Mac m1 = mac(p.mac1Key, msg.first(mac1Off));
  std::memcpy(msg.data() + mac1Off, m1.data(), 16);
  p.lastMac1 = m1;
  p.hasLastMac1 = true;
  // A cookie is used a little less long than the peer keeps its secret.
  if (p.hasCookie && now() - p.cookieTime < kCookieRefreshTime - kRekeyTimeout) {
    Mac m2 = mac(p.cookie, msg.first(mac1Off + 16));
    std::memcpy(msg.data() + mac1Off + 16, m2.data(), 16);
  } else {
    std::memset(msg.data() + mac1Off + 16, 0, 16);
  }
}

bool Core::checkMac1(Bytes msg, size_t mac1Off) const {
  Mac m1 = mac(selfMac1Key_, msg.first(mac1Off));
  return equalMac(m1.data(), msg.data() + mac1Off);
}

Mac Core::cookieFor(const Endpoint& from) {
  if (now() - cookieSecretTime_ >= kCookieRefreshTime) {
    randomBytes(cookieSecret_);
    cookieSecretTime_ = now();
  }
  uint8_t buf[18];
  size_t n = from.ip.size();
  std::memcpy(buf, from.ip.bytes.data(), n);
  buf[n] = uint8_t(from.port >> 8);
  buf[n + 1] = uint8_t(from.port);
  return mac(cookieSecret_, Bytes(buf, n + 2));
}

void Core::emitHandshake(Peer& p, std::vector<uint8_t> msg, int64_t prefix, Outbox& out, bool junk) {
  if (!p.endpoint.valid()) return;
  if (junk) {
    for (int64_t i = 0; i < obf_.jc; ++i) {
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

void Core::sendInitiationLocked(const std::shared_ptr<Peer>& sp, bool retry, Outbox& out) {
  Peer& p = *sp;
  if (!self_ || p.removed) return;
  if (!retry) p.attempts = 0;
  if (now() - p.lastInitiationSent < kRekeyTimeout) return;
  p.lastInitiationSent = now();
  if (p.hs != Peer::Hs::None) index_.erase(p.hsIndex);
  std::vector<uint8_t> msg(kInitiationSize);
  p.hsIndex = newIndexLocked();
  if (!writeInitiation(p.noise, *self_, p.pub, p.staticShared, clock_.wallNs(), msg)) {
    p.hs = Peer::Hs::None;
    return;
  }
  putU32(msg.data(), uint32_t(obf_.h1));
  putU32(msg.data() + kInitSender, p.hsIndex);
  addMacs(p, msg, kInitMac1);
  p.hs = Peer::Hs::InitiationSent;
  index_[p.hsIndex] = {sp, nullptr};
  p.tRetransmit = now() + kRekeyTimeout + jitter();
  timersTraversal(p);
  timersAuthSent(p);
  emitHandshake(p, std::move(msg), obf_.s1, out, true);
}

void Core::receiveHandshakeLocked(Kind kind, Bytes msg, size_t wireSize, const Endpoint& from, Outbox& out,
                                  bool underLoad) {
  if (!self_) return;
  if (kind == Kind::CookieReply) {
    receiveCookieLocked(msg);
    return;
  }
  size_t mac1Off = kind == Kind::Initiation ? kInitMac1 : kRespMac1;
  // mac1 first: nothing else is spent on a message that does not carry it.
  if (!checkMac1(msg, mac1Off)) {
    ++dropped_;
    return;
  }
  if (underLoad) {
    Mac cookie = cookieFor(from);
    Mac m2 = mac(cookie, msg.first(mac1Off + 16));
    if (!equalMac(m2.data(), msg.data() + mac1Off + 16)) {
      std::vector<uint8_t> reply(kCookieReplySize);
      putU32(reply.data(), uint32_t(obf_.h3));
      std::memcpy(reply.data() + kCookieReceiver, msg.data() + 4, 4);
      uint8_t* nonce = reply.data() + kCookieNonce;
      randomBytes(std::span(nonce, 24));
      xseal(selfCookieKey_, std::span<const uint8_t, 24>(nonce, 24), cookie, msg.subspan(mac1Off, 16),
            reply.data() + kCookieSealed);
      out.datagrams.push_back({from, std::move(reply)});
      return;
    }
  }
  if (kind == Kind::Initiation)
    receiveInitiationLocked(msg, wireSize, from, out);
  else
    receiveResponseLocked(msg, wireSize, from, out);
}

void Core::receiveInitiationLocked(Bytes msg, size_t wireSize, const Endpoint& from, Outbox& out) {
  std::shared_ptr<Peer> sp;
  auto r = readInitiation(*self_, msg, [&](const Key& pub) -> std::optional<Key> {
    sp = findPeerLocked(pub);
    if (!sp) return std::nullopt;
    return sp->staticShared;
  });
  if (!r) {
    ++dropped_;
    return;
  }
  Peer& p = *sp;
  // Replays and floods: the timestamp must grow, and at most one
  // initiation per peer is taken every 50 ms.
  if (std::memcmp(r->timestamp.data(), p.lastTimestamp.data(), 12) <= 0 ||
      now() - p.lastInitiationConsumed < kInitiationFloodGap) {
    ++dropped_;
    r->state.wipeAll();
    return;
  }
  p.lastTimestamp = r->timestamp;
  p.lastInitiationConsumed = now();
  p.endpoint = from;
  p.rxBytes += wireSize;
  timersAuthReceived(p);
  timersTraversal(p);

  uint32_t remoteIndex = getU32(msg.data() + kInitSender);
  std::vector<uint8_t> resp(kResponseSize);
  NoiseState st = r->state;
  r->state.wipeAll();
  if (!writeResponse(st, p.pub, p.psk, resp)) {
    st.wipeAll();
    return;
  }
  if (p.hs != Peer::Hs::None) index_.erase(p.hsIndex);
  p.hs = Peer::Hs::None;
  auto kp = std::make_shared<Keypair>();
  deriveTransportKeys(st, kp->recv, kp->send);
  st.wipeAll();
  kp->localIndex = newIndexLocked();
  kp->remoteIndex = remoteIndex;
  kp->created = now();
  kp->initiator = false;
  putU32(resp.data(), uint32_t(obf_.h2));
  putU32(resp.data() + kRespSender, kp->localIndex);
  putU32(resp.data() + kRespReceiver, remoteIndex);
  addMacs(p, resp, kRespMac1);
  index_[kp->localIndex] = {sp, kp};
  addKeypairLocked(p, kp);
  timersSessionDerived(p);
  timersTraversal(p);
  timersAuthSent(p);
  emitHandshake(p, std::move(resp), obf_.s2, out, false);
}

void Core::receiveResponseLocked(Bytes msg, size_t wireSize, const Endpoint& from, Outbox& out) {
  uint32_t idx = getU32(msg.data() + kRespReceiver);
  auto it = index_.find(idx);
  if (it == index_.end() || it->second.keypair) {
    ++dropped_;
    return;
  }
  auto sp = it->second.peer;
  Peer& p = *sp;
  if (p.hs != Peer::Hs::InitiationSent || p.hsIndex != idx || !readResponse(p.noise, *self_, p.psk, msg)) {
    ++dropped_;
    return;
  }
  auto kp = std::make_shared<Keypair>();
  deriveTransportKeys(p.noise, kp->send, kp->recv);
  p.noise.wipeAll();
  p.hs = Peer::Hs::None;
  kp->localIndex = idx;
  kp->remoteIndex = getU32(msg.data() + kRespSender);
  kp->created = now();
  kp->initiator = true;
  it->second.keypair = kp;
  addKeypairLocked(p, kp);
  p.endpoint = from;
  p.rxBytes += wireSize;
  timersAuthReceived(p);
  timersTraversal(p);
  timersHandshakeComplete(p);
  timersSessionDerived(p);
  // Confirms the session at once: staged packets, or else a keepalive.
  sendKeepaliveLocked(sp, out);
}

void Core::receiveCookieLocked(Bytes msg) {
  auto it = index_.find(getU32(msg.data() + kCookieReceiver));
  if (it == index_.end()) return;
  Peer& p = *it->second.peer;
  if (!p.hasLastMac1) return;
  Mac cookie;
  std::span<const uint8_t, 24> nonce(msg.data() + kCookieNonce, 24);
  if (!xopen(p.cookieKey, nonce, msg.subspan(kCookieSealed, 32), p.lastMac1, cookie.data())) {
    ++dropped_;
    return;
  }
  p.cookie = cookie;
  p.cookieTime = now();
  p.hasCookie = true;
  p.hasLastMac1 = false;
}

}  // namespace tv::awg
