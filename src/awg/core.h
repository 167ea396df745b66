// The protocol core of the device, free of input and output: peers with
// their handshakes, keys and timers. Outgoing packets become datagrams and
// incoming datagrams become packets or replies, all written to an Outbox;
// time comes from the Clock the caller passes. Threads, sockets and adapters
// live around it (see device.h).
//
// Two ways in: whole-datagram calls (send, receive, tick) that do
// everything under the core's lock, and a split transport path for the
// device, where only the short bookkeeping steps take the lock and the
// sealing and opening run on worker threads.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "awg/clock.h"
#include "awg/crypto.h"
#include "awg/endpoint.h"
#include "awg/noise.h"
#include "awg/obfuscation.h"
#include "awg/ratelimiter.h"
#include "awg/replay.h"

namespace tv::awg {

struct Peer;

// The transport keys of one session. The keys never change after creation;
// the replay window is guarded by the core's lock.
struct Keypair {
  Key send{}, recv{};
  uint32_t localIndex = 0, remoteIndex = 0;
  Time created{};
  bool initiator = false;
  std::atomic<uint64_t> sendCounter{0};
  ReplayWindow replay;
  ~Keypair() {
    wipe(send);
    wipe(recv);
  }
};

constexpr Time kNever = Time::max();

struct Peer {
  Key pub{}, psk{};
  Key staticShared{};     // DH(our private, their public)
  Key mac1Key{}, cookieKey{};  // for messages we send to them
  // Whether the keys above are usable: a handshake with a peer whose key
  // derivation failed (or who has no shared secret with us) never happens.
  bool ready = false;
  Endpoint endpoint;
  uint32_t keepaliveInterval = 0;  // seconds; 0 is off
  std::vector<Prefix> allowed;
  bool removed = false;

  // Handshake in progress.
  enum class Hs { None, InitiationSent } hs = Hs::None;
  NoiseState noise;
  uint32_t hsIndex = 0;
  Timestamp lastTimestamp{};
  Time lastInitiationConsumed{-(int64_t(1) << 62)};
  Time lastInitiationSent{-(int64_t(1) << 62)};

  std::shared_ptr<Keypair> current, previous, next;

  // A cookie the peer gave us, and the mac1 of the last message we sent it.
  Mac cookie{};
  Time cookieTime{};
  bool hasCookie = false;
  Mac lastMac1{};
  bool hasLastMac1 = false;

  // Timer deadlines (kNever when off).
  Time tRetransmit = kNever, tSendKeepalive = kNever, tNewHandshake = kNever, tZeroKeys = kNever,
       tPersistent = kNever;
  bool needAnotherKeepalive = false, sentLastMinuteHandshake = false;
  int attempts = 0;

  uint64_t rxBytes = 0, txBytes = 0;
  int64_t lastHandshakeWallNs = 0;

  std::deque<std::vector<uint8_t>> staged;
};

struct Datagram {
  Endpoint to;
  std::vector<uint8_t> bytes;
};

struct Delivery {
  std::shared_ptr<Peer> peer;
  std::vector<uint8_t> packet;
};

struct Outbox {
  std::vector<Datagram> datagrams;
  std::vector<Delivery> packets;
  bool handshakeCompleted = false;  // a session with a peer was confirmed
  void clear() {
    datagrams.clear();
    packets.clear();
    handshakeCompleted = false;
  }
};

// A transport message on its way out: the key and counter picked under the lock.
struct Outgoing {
  std::shared_ptr<Peer> peer;
  std::shared_ptr<Keypair> keypair;
  uint64_t counter = 0;
  Endpoint to;
  uint32_t type = 4;   // the transport type field (h4)
  size_t mtu = 1420;   // for padding
};

// A transport message on its way in.
struct Incoming {
  std::shared_ptr<Peer> peer;
  std::shared_ptr<Keypair> keypair;
  uint64_t counter = 0;
};

// The dropped handshake messages by why: the next stalled handshake names
// its cause.
struct HandshakeDrops {
  uint64_t staleIndex = 0;   // answers an index that is no longer in use
  uint64_t superseded = 0;   // its attempt was replaced, or the device changed meanwhile
  uint64_t rateLimited = 0;  // too many, too fast
  uint64_t cookie = 0;       // the cookie exchange under load
  uint64_t invalid = 0;      // does not authenticate
  bool operator==(const HandshakeDrops&) const = default;
};

class Core {
 public:
  explicit Core(const Clock& clock);
  ~Core();

  std::mutex& mutex() const { return mu_; }
  const Clock& clock() const { return clock_; }

  // ---- configuration, with mutex() held ----------------------------------
  void setPrivateKeyLocked(const std::optional<Key>& priv);
  const std::optional<Identity>& identityLocked() const { return self_; }
  void setObfuscationLocked(const Obfuscation& o) { obf_ = o; }
  const Obfuscation& obfuscationLocked() const { return obf_; }
  void setMtuLocked(size_t mtu) { mtu_ = mtu; }
  std::shared_ptr<Peer> findPeerLocked(const Key& pub) const;
  std::shared_ptr<Peer> addPeerLocked(const Key& pub);
  void removePeerLocked(const Key& pub);
  void removeAllPeersLocked();
  void setKeepaliveLocked(Peer& p, uint32_t seconds, Outbox& out);
  const std::vector<std::shared_ptr<Peer>>& peersLocked() const { return peers_; }
  // Whether the device is up: only then are timers run and keepalives sent.
  void upLocked(Outbox& out);
  void downLocked();
  bool isUpLocked() const { return up_; }

  // ---- whole-datagram entry points (each takes the lock) -----------------
  // An IP packet from the adapter, routed by allowed IPs.
  void send(Bytes packet, Outbox& out);
  void receive(Bytes datagram, const Endpoint& from, Outbox& out, bool underLoad = false);
  void tick(Outbox& out);

  // ---- split transport path ----------------------------------------------
  // Under the lock: routes the packet and picks key and counter. False when
  // the packet was staged or dropped; control datagrams may be in out.
  bool prepareOutgoingLocked(Bytes packet, Outgoing& og, Outbox& out);
  // Without the lock: buf holds the packet at offset 16 and room for padding
  // and tag after it; writes the transport message in place, returns its
  // size, or 0 when sealing failed and nothing may be sent.
  static size_t seal(Aead& aead, const Outgoing& og, uint8_t* buf, size_t len);
  // Under the lock: finds the session of a transport message.
  bool lookupIncomingLocked(Bytes msg, Incoming& in);
  // Without the lock: opens in place; the padded packet starts at offset 16.
  // Returns its length, or -1 when the message is not authentic.
  static int open(Aead& aead, const Incoming& in, std::span<uint8_t> msg);
  // Under the lock: replay check, key confirmation, timers, roaming and the
  // source check. Returns the inner packet's length to deliver, 0 for none.
  size_t acceptIncomingLocked(const Incoming& in, std::span<const uint8_t> plain, size_t wireSize, const Endpoint& from,
                        Outbox& out);
  // The largest transport message for a packet of the given length.
  size_t sealedSize(size_t len) const;

  // Statistics for tests.
  uint64_t droppedLocked() const { return dropped_; }
  uint64_t rateLimitedLocked() const { return hsDrops_.rateLimited; }
  const HandshakeDrops& handshakeDropsLocked() const { return hsDrops_; }

 private:
  Time now() const { return clock_.now(); }
  Time jitter() const;
  std::shared_ptr<Peer> routeLocked(const uint8_t* addr, uint8_t family) const;

  // handshake.cpp: the expensive steps of a received handshake message run
  // without the lock, on copies taken under it; the result is committed
  // under the lock only if nothing changed meanwhile (see HandshakeContext).
  struct HandshakeContext;
  void receiveHandshake(Kind kind, Bytes msg, size_t wireSize, const Endpoint& from, Outbox& out, bool underLoad);
  void receiveInitiation(const HandshakeContext& ctx, Bytes msg, size_t wireSize, const Endpoint& from,
                         Outbox& out);
  void receiveResponse(const HandshakeContext& ctx, Bytes msg, size_t wireSize, const Endpoint& from, Outbox& out);
  void receiveCookieLocked(Bytes msg);
  bool freshInitiationLocked(const Peer& p, const Timestamp& ts) const;
  // Why an initiation that is not fresh is dropped: an older timestamp than
  // one taken (superseded), or too soon after the last (rate limited).
  uint64_t HandshakeDrops::*staleInitiationLocked(const Peer& p, const Timestamp& ts) const;
  void sendInitiationLocked(const std::shared_ptr<Peer>& p, bool retry, Outbox& out);
  [[nodiscard]] bool addMacs(Peer& p, std::span<uint8_t> msg, size_t mac1Off);
  std::optional<Mac> cookieForLocked(const Endpoint& from);
  void emitHandshake(Peer& p, std::vector<uint8_t> msg, int64_t prefix, Outbox& out, bool junk);
  uint32_t newIndexLocked();
  void resetHandshakeLocked(Peer& p);
  void deriveStaticLocked(Peer& p);

  // transport.cpp
  void addKeypairLocked(Peer& p, std::shared_ptr<Keypair> kp);
  bool receivedWithLocked(Peer& p, const std::shared_ptr<Keypair>& kp);
  void dropKeypairLocked(std::shared_ptr<Keypair>& kp);
  void clearKeysLocked(Peer& p);
  void sendStagedLocked(const std::shared_ptr<Peer>& p, Outbox& out);
  void sendKeepaliveLocked(const std::shared_ptr<Peer>& p, Outbox& out);
  void stageLocked(Peer& p, Bytes packet);
  bool usableForSending(const Keypair& kp) const;
  void sentLocked(const std::shared_ptr<Peer>& p, size_t len, size_t wireSize, const Keypair& kp, uint64_t counter,
                  Outbox& out);

  // timers.cpp
  void timersAuthReceived(Peer& p) { p.tNewHandshake = kNever; }
  void timersAuthSent(Peer& p) { p.tSendKeepalive = kNever; }
  void timersTraversal(Peer& p);
  void timersDataSent(Peer& p);
  void timersDataReceived(Peer& p);
  void timersHandshakeComplete(Peer& p, Outbox& out);
  void timersSessionDerived(Peer& p) { p.tZeroKeys = now() + 3 * kRejectAfterTime; }
  void tickPeerLocked(const std::shared_ptr<Peer>& p, Outbox& out);

  const Clock& clock_;
  mutable std::mutex mu_;
  std::optional<Identity> self_;
  Key selfMac1Key_{}, selfCookieKey_{};
  // Raised by every change that invalidates a handshake in flight (a new
  // private key, the device going down).
  uint64_t generation_ = 0;
  RateLimiter limiter_;
  Obfuscation obf_;
  size_t mtu_ = 1420;
  bool up_ = false;
  std::vector<std::shared_ptr<Peer>> peers_;
  struct IndexEntry {
    std::shared_ptr<Peer> peer;
    std::shared_ptr<Keypair> keypair;  // null for a handshake in progress
  };
  std::unordered_map<uint32_t, IndexEntry> index_;
  Key cookieSecret_{};
  Time cookieSecretTime_{-(int64_t(1) << 62)};
  Aead aead_;  // for the whole-datagram path, under the lock
  uint64_t dropped_ = 0;
  HandshakeDrops hsDrops_;
  // Counts a dropped handshake message under its reason.
  void dropHandshakeLocked(uint64_t HandshakeDrops::*reason) {
    ++dropped_;
    ++(hsDrops_.*reason);
  }
};

// The destination (or with source=true the source) address of an IP packet.
bool packetAddress(Bytes packet, bool source, const uint8_t*& addr, uint8_t& family);
// The length an IP packet declares, or 0 when it is not a valid IP header.
size_t packetLength(Bytes packet);

}  // namespace tv::awg
