// Transport messages of the core: key rotation, staging while no session is
// usable, sealing with padding, and the checks on what comes in.
#include <algorithm>
#include <cstring>

#include "awg/core.h"
#include "awg/messages.h"

namespace tv::awg {

// Erases the index entry only while it still refers to this very keypair, so an index number since
// taken by another keypair keeps its entry. A copy of the pointer in an Outgoing or Incoming keeps
// the keypair alive after the slot is cleared.
void Core::dropKeypairLocked(std::shared_ptr<Keypair>& kp) {
  if (!kp) return;
  auto it = index_.find(kp->localIndex);
  if (it != index_.end() && it->second.keypair == kp) index_.erase(it);
  kp.reset();
}

void Core::clearKeysLocked(Peer& p) {
  dropKeypairLocked(p.current);
  dropKeypairLocked(p.previous);
  dropKeypairLocked(p.next);
}

// An initiator's keypair becomes current at once, while a responder's waits in next until
// receivedWithLocked sees a packet under it. Slots that are overwritten go through
// dropKeypairLocked first; otherwise their index entries would outlive them.
void Core::addKeypairLocked(Peer& p, std::shared_ptr<Keypair> kp) {
  if (kp->initiator) {
    // A keypair still waiting in next is newer than current, so it becomes the previous one and
    // current is dropped. With current A, next B and new C, the result is current C and previous
    // B.
    if (p.next) {
      dropKeypairLocked(p.previous);
      p.previous = std::move(p.next);
      p.next.reset();
      dropKeypairLocked(p.current);
    } else {
      dropKeypairLocked(p.previous);
      p.previous = std::move(p.current);
    }
    p.current = std::move(kp);
  } else {
    // The responder waits for the first packet on the new session before
    // sending on it.
    dropKeypairLocked(p.next);
    p.next = std::move(kp);
    // Current stays in place for sending, so a responder holds at most current and next here.
    dropKeypairLocked(p.previous);
  }
}

// Promotes next to current on the first packet received under it, and returns true only for that
// packet. Later packets find next empty or different and return false.
bool Core::receivedWithLocked(Peer& p, const std::shared_ptr<Keypair>& kp) {
  if (!p.next || p.next != kp) return false;
  dropKeypairLocked(p.previous);
  p.previous = std::move(p.current);
  p.current = std::move(p.next);
  p.next.reset();
  return true;
}

// Both limits are exclusive: a keypair exactly kRejectAfterTime old is refused. The counter read
// here is only an early test; senders check the number they really draw once more.
bool Core::usableForSending(const Keypair& kp) const {
  return now() - kp.created < kRejectAfterTime && kp.sendCounter.load(std::memory_order_relaxed) < kRejectAfterMessages;
}

// A full queue loses its oldest packet, not the new one. The bytes are copied, so the caller may
// reuse its buffer.
void Core::stageLocked(Peer& p, Bytes packet) {
  if (p.staged.size() >= kMaxStagedPackets) p.staged.pop_front();
  p.staged.emplace_back(packet.begin(), packet.end());
}

// An empty packet stands for a keepalive and is queued only when nothing waits, since a waiting
// packet does the same job once sent.
void Core::sendKeepaliveLocked(const std::shared_ptr<Peer>& p, Outbox& out) {
  if (p->staged.empty()) p->staged.emplace_back();
  sendStagedLocked(p, out);
}

// Upper bound for what seal() writes: its padding never passes the larger of len and mtu_, so the
// spare 32 bytes only have to hold the tag.
size_t Core::sealedSize(size_t len) const { return kTransportHeader + std::max(len, mtu_) + 16 + 16; }

void Core::sendStagedLocked(const std::shared_ptr<Peer>& sp, Outbox& out) {
  Peer& p = *sp;
  if (!up_ || p.removed) return;
  while (!p.staged.empty()) {
    auto kp = p.current;
    // The packet is still in the queue here, so it waits for the handshake to finish or an
    // endpoint to appear.
    if (!kp || !usableForSending(*kp) || !p.endpoint.valid()) {
      sendInitiationLocked(sp, false, out);
      return;
    }
    std::vector<uint8_t> pkt = std::move(p.staged.front());
    p.staged.pop_front();
    // fetch_add hands each message its own counter, which is also the nonce. A number must never
    // serve twice under one key.
    Outgoing og{sp, kp, kp->sendCounter.fetch_add(1), p.endpoint, uint32_t(obf_.h4), mtu_};
    if (og.counter >= kRejectAfterMessages) {
      // Goes back to the front, so the order of the queue survives the wait for a new session.
      p.staged.push_front(std::move(pkt));
      sendInitiationLocked(sp, false, out);
      return;
    }
    std::vector<uint8_t> buf(sealedSize(pkt.size()));
    if (!pkt.empty()) std::memcpy(buf.data() + kTransportHeader, pkt.data(), pkt.size());
    size_t wire = seal(aead_, og, buf.data(), pkt.size());
    aead_.forget();
    // The packet is lost and its counter stays spent, but the rest of the queue goes on.
    if (wire == 0) {
      ++dropped_;
      continue;
    }
    buf.resize(wire);
    out.datagrams.push_back({og.to, std::move(buf)});
    sentLocked(sp, pkt.size(), wire, *kp, og.counter, out);
  }
}

void Core::sentLocked(const std::shared_ptr<Peer>& sp, size_t len, size_t wireSize, const Keypair& kp,
                      uint64_t counter, Outbox& out) {
  Peer& p = *sp;
  p.txBytes += wireSize;
  // A length of zero is a keepalive, which must not count as data sent.
  if (len) timersDataSent(p);
  timersAuthSent(p);
  timersTraversal(p);
  // The message count asks for a new handshake on either side, but age does so only for the
  // initiator, so the two ends don't both start one when the session gets old.
  if (counter > kRekeyAfterMessages || (kp.initiator && now() - kp.created >= kRekeyAfterTime))
    sendInitiationLocked(sp, false, out);
}

// Returns true only when the caller is left to seal the packet with og. On false the packet was
// refused, dropped, or handed to the queue, and og must not be used. The byte count and timers are
// updated before sealing.
bool Core::prepareOutgoingLocked(Bytes packet, Outgoing& og, Outbox& out) {
  const uint8_t* dst;
  uint8_t family;
  if (!up_ || !packetAddress(packet, false, dst, family)) return false;
  auto sp = routeLocked(dst, family);
  if (!sp) {
    ++dropped_;
    return false;
  }
  Peer& p = *sp;
  auto kp = p.current;
  // A queue that isn't empty sends the new packet through it too, so it can't overtake older ones.
  if (!p.staged.empty() || !kp || !usableForSending(*kp) || !p.endpoint.valid()) {
    stageLocked(p, packet);
    sendStagedLocked(sp, out);
    return false;
  }
  og.counter = kp->sendCounter.fetch_add(1);
  if (og.counter >= kRejectAfterMessages) {
    stageLocked(p, packet);
    sendInitiationLocked(sp, false, out);
    return false;
  }
  og.peer = sp;
  og.keypair = kp;
  og.to = p.endpoint;
  og.type = uint32_t(obf_.h4);
  og.mtu = mtu_;
  // Must match the padding in seal(), because txBytes is counted from it. With an MTU of 1420, 100
  // bytes become 112, while 1419 would become 1424 and is held to 1420.
  size_t padded = (packet.size() + 15) & ~size_t(15);
  if (padded > mtu_) padded = std::max(mtu_, packet.size());
  sentLocked(sp, packet.size(), kTransportHeader + padded + kTagSize, *kp, og.counter, out);
  return true;
}

// Seals in place: the packet must already lie at kTransportHeader, with room behind it for padding
// and tag. Keys, counter and MTU come from og, not from the peer, so a change of session or MTU
// after og was filled has no effect here.
size_t Core::seal(Aead& aead, const Outgoing& og, uint8_t* buf, size_t len) {
  size_t padded = (len + 15) & ~size_t(15);
  if (padded > og.mtu) padded = std::max(og.mtu, len);
  std::memset(buf + kTransportHeader + len, 0, padded - len);
  putU32(buf, og.type);
  putU32(buf + kDataReceiver, og.keypair->remoteIndex);
  putU64(buf + kDataCounter, og.counter);
  uint8_t* body = buf + kTransportHeader;
  if (!aead.seal(og.keypair->send, og.counter, Bytes(body, padded), Bytes(), body)) {
    // The buffer may hold the plaintext, in part or whole: nothing of it leaves.
    std::memset(buf, 0, kTransportHeader + padded + kTagSize);
    return 0;
  }
  return kTransportHeader + padded + kTagSize;
}

// Reads the receiver index and counter without testing the length, so the caller must pass a
// message that holds the whole transport header.
bool Core::lookupIncomingLocked(Bytes msg, Incoming& in) {
  auto it = index_.find(getU32(msg.data() + kDataReceiver));
  if (it == index_.end() || !it->second.keypair) {
    ++dropped_;
    return false;
  }
  auto& kp = it->second.keypair;
  if (now() - kp->created >= kRejectAfterTime) {
    ++dropped_;
    return false;
  }
  // Shared copies keep the peer and keypair alive for open() and acceptIncomingLocked even if the
  // index entry goes in the meantime.
  in.peer = it->second.peer;
  in.keypair = kp;
  in.counter = getU64(msg.data() + kDataCounter);
  return true;
}

// Decrypts in place and returns the plaintext length with its padding, 0 for a keepalive, or -1
// for a short or unauthentic message.
int Core::open(Aead& aead, const Incoming& in, std::span<uint8_t> msg) {
  if (msg.size() < kTransportMin) return -1;
  uint8_t* body = msg.data() + kTransportHeader;
  size_t n = msg.size() - kTransportHeader;
  if (!aead.open(in.keypair->recv, in.counter, Bytes(body, n), Bytes(), body)) return -1;
  return int(n - kTagSize);
}

// Takes the plaintext that open() produced and returns the length of the inner packet to deliver,
// or 0 when there is nothing to deliver.
size_t Core::acceptIncomingLocked(const Incoming& in, std::span<const uint8_t> plain, size_t wireSize,
                            const Endpoint& from, Outbox& out) {
  auto& sp = in.peer;
  Peer& p = *sp;
  // The replay window moves only for messages that were authenticated first; a forged counter
  // could otherwise push it past genuine ones.
  if (p.removed || !up_ || !in.keypair->replay.accept(in.counter, kRejectAfterMessages)) {
    ++dropped_;
    return 0;
  }
  // Roaming first, so that what the confirmation below sends goes to where
  // the peer is now.
  p.endpoint = from;
  if (receivedWithLocked(p, in.keypair)) {
    timersHandshakeComplete(p, out);
    sendStagedLocked(sp, out);
  }
  // Looks at current after a possible promotion above. The flag stops each further packet from
  // asking for another handshake while the old session runs out.
  if (auto& cur = p.current; cur && cur->initiator && !p.sentLastMinuteHandshake &&
                             now() - cur->created >= kRejectAfterTime - kKeepaliveTimeout - kRekeyTimeout) {
    p.sentLastMinuteHandshake = true;
    sendInitiationLocked(sp, false, out);
  }
  p.rxBytes += wireSize;
  timersAuthReceived(p);
  timersTraversal(p);
  if (plain.empty()) return 0;  // a keepalive
  timersDataReceived(p);
  // The inner header gives the true length, which cuts off the padding: 112 bytes of plaintext may
  // hold a 100-byte packet. The source address must route back to this same peer, so a peer can't
  // send from another's addresses.
  size_t len = packetLength(plain);
  const uint8_t* src;
  uint8_t family;
  if (len == 0 || len > plain.size() || !packetAddress(plain.first(len), true, src, family) ||
      routeLocked(src, family) != sp) {
    ++dropped_;
    return 0;
  }
  return len;
}

}  // namespace tv::awg
