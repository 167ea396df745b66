// The timers of each peer, as deadlines that tick() compares with the clock.
#include "awg/core.h"
#include "awg/messages.h"

namespace tv::awg {

void Core::timersTraversal(Peer& p) {
  if (p.keepaliveInterval) p.tPersistent = now() + std::chrono::seconds(p.keepaliveInterval);
}

void Core::timersDataSent(Peer& p) {
  if (p.tNewHandshake == kNever) p.tNewHandshake = now() + kKeepaliveTimeout + kRekeyTimeout + jitter();
}

void Core::timersDataReceived(Peer& p) {
  if (p.tSendKeepalive == kNever)
    p.tSendKeepalive = now() + kKeepaliveTimeout;
  else
    p.needAnotherKeepalive = true;
}

void Core::timersHandshakeComplete(Peer& p, Outbox& out) {
  p.tRetransmit = kNever;
  p.attempts = 0;
  p.sentLastMinuteHandshake = false;
  p.lastHandshakeWallNs = clock_.wallNs();
  out.handshakeCompleted = true;
}

void Core::tick(Outbox& out) {
  std::lock_guard lock(mu_);
  if (!up_) return;
  auto peers = peers_;
  for (auto& p : peers) tickPeerLocked(p, out);
}

void Core::tickPeerLocked(const std::shared_ptr<Peer>& sp, Outbox& out) {
  Peer& p = *sp;
  const Time t = now();
  // Expired keys go first: after a long sleep every deadline has passed at
  // once, and a handshake the timers below start must not be wiped with them.
  // Nor one a packet started after the deadline, before this tick: it is
  // new, and with its state gone its answer would be dropped.
  if (p.tZeroKeys <= t) {
    Time due = p.tZeroKeys;
    p.tZeroKeys = kNever;
    clearKeysLocked(p);
    if (p.lastInitiationSent < due) resetHandshakeLocked(p);
  }
  if (p.tRetransmit <= t) {
    p.tRetransmit = kNever;
    if (p.attempts > kMaxHandshakeAttempts) {
      // Gives up after REKEY_ATTEMPT_TIME: what waited is dropped.
      p.tSendKeepalive = kNever;
      p.staged.clear();
      if (p.tZeroKeys == kNever) p.tZeroKeys = t + 3 * kRejectAfterTime;
    } else {
      ++p.attempts;
      sendInitiationLocked(sp, true, out);
    }
  }
  if (p.tSendKeepalive <= t) {
    p.tSendKeepalive = kNever;
    sendKeepaliveLocked(sp, out);
    if (p.needAnotherKeepalive) {
      p.needAnotherKeepalive = false;
      p.tSendKeepalive = t + kKeepaliveTimeout;
    }
  }
  if (p.tNewHandshake <= t) {
    p.tNewHandshake = kNever;
    sendInitiationLocked(sp, false, out);
  }
  if (p.tPersistent <= t) {
    p.tPersistent = kNever;
    if (p.keepaliveInterval) sendKeepaliveLocked(sp, out);
  }
}

}  // namespace tv::awg
