// The protocol core against failing crypto, forged keys and hostile
// traffic, and the order of its bookkeeping, all on a manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "awg/crypto_seam.h"
#include "awg/messages.h"
#include "harness.h"

namespace tv::awg {
namespace {

using test::ep;
using test::ipv4Packet;
using test::Link;
using test::Node;
using test::pairUp;

Bytes text(std::string_view s) { return Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// One libgcrypt call made to fail while the guard lives.
struct CryptoFault {
  const char* name;
  void (*apply)(gcry::Calls&);
  bool inCookieReply;  // whether a cookie reply needs the call
};

const CryptoFault kFaults[] = {
    {"cipher setkey",
     [](gcry::Calls& c) { c.cipherSetkey = [](gcry_cipher_hd_t, const void*, size_t) { return gcry_error(GPG_ERR_GENERAL); }; },
     true},
    {"cipher open",
     [](gcry::Calls& c) { c.cipherOpen = [](gcry_cipher_hd_t*, int, int, unsigned) { return gcry_error(GPG_ERR_GENERAL); }; },
     true},
    {"md open", [](gcry::Calls& c) { c.mdOpen = [](gcry_md_hd_t*, int, unsigned) { return gcry_error(GPG_ERR_GENERAL); }; },
     true},
    {"md setkey",
     [](gcry::Calls& c) { c.mdSetkey = [](gcry_md_hd_t, const void*, size_t) { return gcry_error(GPG_ERR_GENERAL); }; },
     true},
    {"hash", [](gcry::Calls& c) {
       c.hashBuffers = [](int, unsigned, void*, const gcry_buffer_t*, int) { return gcry_error(GPG_ERR_GENERAL); };
     },
     false},
    {"ecc", [](gcry::Calls& c) {
       c.eccMulPoint = [](int, unsigned char*, const unsigned char*, const unsigned char*) {
         return gcry_error(GPG_ERR_GENERAL);
       };
     },
     false},
};

class FaultGuard {
 public:
  explicit FaultGuard(const CryptoFault& f) : saved_(gcry::calls()) { f.apply(gcry::calls()); }
  ~FaultGuard() { gcry::calls() = saved_; }

 private:
  gcry::Calls saved_;
};

class Hardening : public ::testing::Test {
 protected:
  ManualClock clock;
  Node a{clock, "192.0.2.1:1001"};
  Node b{clock, "192.0.2.2:1002"};
  Link link{clock, a, b};

  std::vector<uint8_t> aToB(size_t n = 100) { return ipv4Packet("10.9.0.1", "10.9.0.2", n, 0x5c); }
  std::vector<uint8_t> bToA(size_t n = 100) { return ipv4Packet("10.9.0.2", "10.9.0.1", n); }
  void handshake() {
    a.core.send(aToB(), a.out);
    link.pump();
    ASSERT_EQ(b.received.size(), 1u);
  }
  template <class F>
  auto locked(Node& n, F f) {
    std::lock_guard lock(n.core.mutex());
    return f(n.core);
  }
};

// Whether a datagram carries a run of the packet's payload bytes in the clear.
bool carriesPlaintext(const std::vector<uint8_t>& d) {
  const uint8_t run[12] = {0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c};
  return std::search(d.begin(), d.end(), std::begin(run), std::end(run)) != d.end();
}

TEST_F(Hardening, FailingCryptoSendsNothing) {
  for (const auto& f : kFaults) {
    SCOPED_TRACE(f.name);
    ManualClock c;
    Node x{c, "192.0.2.1:1001"}, y{c, "192.0.2.2:1002"};
    Link l{c, x, y};
    pairUp(x, y);
    std::vector<uint8_t> initiation;
    {
      FaultGuard fault(f);
      x.core.send(aToB(), x.out);
      EXPECT_TRUE(x.out.datagrams.empty()) << "an initiation went out";
    }
    // Once the library works again the retry completes the handshake.
    l.advance(6s);
    ASSERT_EQ(y.received.size(), 1u);

    // The responder: nothing answers an initiation it cannot process.
    ManualClock c2;
    Node p{c2, "192.0.2.1:1001"}, q{c2, "192.0.2.2:1002"};
    pairUp(p, q);
    p.core.send(aToB(), p.out);
    ASSERT_EQ(p.out.datagrams.size(), 1u);
    {
      FaultGuard fault(f);
      q.core.receive(p.out.datagrams[0].bytes, p.at, q.out);
      EXPECT_TRUE(q.out.datagrams.empty()) << "a response went out";
      q.underLoad = true;
      q.core.receive(p.out.datagrams[0].bytes, p.at, q.out, true);
      if (f.inCookieReply) {
        EXPECT_TRUE(q.out.datagrams.empty()) << "a cookie reply went out";
      }
    }
    EXPECT_FALSE(q.peer()->next);
  }
}

TEST_F(Hardening, FailingSealNeverLeaksThePacket) {
  pairUp(a, b);
  handshake();
  FaultGuard fault(kFaults[0]);
  a.core.send(aToB(200), a.out);
  for (auto& d : a.out.datagrams) EXPECT_FALSE(carriesPlaintext(d.bytes));
  EXPECT_TRUE(a.out.datagrams.empty());
  // The device's split path: key and counter under the lock, sealing on a worker.
  auto packet = aToB(200);
  Outgoing og;
  Outbox control;
  ASSERT_TRUE(locked(a, [&](Core& c) { return c.prepareOutgoingLocked(packet, og, control); }));
  std::vector<uint8_t> buf(kTransportHeader + packet.size() + 32);
  std::memcpy(buf.data() + kTransportHeader, packet.data(), packet.size());
  Aead aead;
  EXPECT_EQ(Core::seal(aead, og, buf.data(), packet.size()), 0u);
  EXPECT_FALSE(carriesPlaintext(buf));
}

// A low-order public key makes the static secret zero: whoever knows our
// public key could finish an initiation as that peer. The core refuses such
// a peer even if one reaches it past the configuration's check.
TEST_F(Hardening, LowOrderPeerCannotBeImpersonated) {
  Key point{};
  point[0] = 1;
  Outbox none;
  locked(b, [&](Core& c) {
    c.setPrivateKeyLocked(b.priv);
    c.addPeerLocked(point)->allowed = {*parsePrefix("10.9.0.1/32")};
    c.upLocked(none);
  });
  NoiseState st;
  Identity forged{generatePrivateKey(), point};
  std::vector<uint8_t> msg(kInitiationSize);
  ASSERT_TRUE(writeInitiation(st, forged, b.pub, Key{}, clock.wallNs(), msg));
  putU32(msg.data(), 1);
  putU32(msg.data() + kInitSender, 77);
  auto m1 = mac(*hash({text("mac1----"), b.pub}), Bytes(msg).first(kInitMac1));
  std::memcpy(msg.data() + kInitMac1, m1->data(), 16);
  b.core.receive(msg, ep("198.51.100.9:4444"), b.out);
  EXPECT_TRUE(b.out.datagrams.empty());
  EXPECT_FALSE(b.peer()->next);
}

TEST_F(Hardening, NoHandshakeCompletesWhileDown) {
  pairUp(a, b);
  a.core.send(aToB(), a.out);
  auto init = a.out.datagrams.at(0);
  a.out.clear();
  locked(b, [](Core& c) { c.downLocked(); });
  b.core.receive(init.bytes, a.at, b.out);
  EXPECT_TRUE(b.out.datagrams.empty());
  EXPECT_FALSE(b.peer()->next);
}

TEST_F(Hardening, NewPrivateKeyReleasesARemovedPeer) {
  pairUp(a, b);
  link.drop = [](const Node&, const Datagram&) { return true; };
  a.core.send(aToB(), a.out);
  link.pump();
  ASSERT_EQ(link.toB.initiations, 1);  // a handshake of a's is in flight
  std::weak_ptr<Peer> peer = a.peer();
  locked(a, [&](Core& c) {
    c.setPrivateKeyLocked(generatePrivateKey());
    c.removePeerLocked(b.pub);
  });
  EXPECT_TRUE(peer.expired());
}

// The first data on a new session confirms it and releases what waited for
// it: those packets go to where the peer is now, not where it was.
TEST_F(Hardening, KeyConfirmationSendsToTheNewEndpoint) {
  pairUp(a, b);
  a.core.send(aToB(), a.out);
  b.core.receive(a.out.datagrams.at(0).bytes, a.at, b.out);
  a.out.clear();
  auto response = b.out.datagrams.at(0);
  b.out.clear();
  b.core.send(bToA(), b.out);  // waits for the confirmation
  b.out.clear();
  a.core.receive(response.bytes, b.at, a.out);
  ASSERT_EQ(a.out.datagrams.size(), 1u);  // a's staged packet: the confirmation
  Endpoint roamed = ep("203.0.113.5:2222");
  b.core.receive(a.out.datagrams[0].bytes, roamed, b.out);
  ASSERT_FALSE(b.out.datagrams.empty());
  for (auto& d : b.out.datagrams) EXPECT_EQ(formatEndpoint(d.to), formatEndpoint(roamed));
}

// Any data received arms the keepalive, also a packet then refused for its
// source address.
TEST_F(Hardening, RefusedSourceStillArmsTheKeepalive) {
  pairUp(a, b);
  handshake();
  link.advance(11s);  // the handshake's keepalive is out
  {
    auto p = a.peer();
    std::lock_guard lock(a.core.mutex());
    p->allowed.push_back(*parsePrefix("10.50.0.0/16"));
  }
  link.toA = {};
  a.core.send(ipv4Packet("10.66.0.1", "10.50.0.9", 10), a.out);
  link.pump();
  EXPECT_EQ(b.received.size(), 1u);
  link.advance(11s);
  EXPECT_EQ(link.toA.transports, 1);
}

// After a sleep of hours every deadline has passed at once: the keys are
// zeroed first, and the handshake the other timers start survives the tick.
TEST_F(Hardening, AllTimersAtOnceStillHandshake) {
  pairUp(a, b);
  handshake();  // b received data: its keepalive is armed
  clock.advance(5h);
  b.core.tick(b.out);
  link.pump();
  auto session = b.peer()->current;
  ASSERT_TRUE(session);
  EXPECT_EQ(session->created, clock.now());
  EXPECT_TRUE(session->initiator);
}

// Initiations anyone who knows b's public key can make: a valid mac1, a
// static key b does not know, and mac2 from the cookie b gave the sender.
std::vector<uint8_t> forgedInitiation(const Key& responder, int64_t wallNs, const std::optional<Mac>& cookie) {
  NoiseState st;
  Identity id;
  id.priv = generatePrivateKey();
  id.pub = *publicKey(id.priv);
  Key shared;
  EXPECT_TRUE(x25519(shared, id.priv, responder));
  std::vector<uint8_t> msg(kInitiationSize);
  EXPECT_TRUE(writeInitiation(st, id, responder, shared, wallNs, msg));
  putU32(msg.data(), 1);
  putU32(msg.data() + kInitSender, 99);
  auto m1 = mac(*hash({text("mac1----"), responder}), Bytes(msg).first(kInitMac1));
  std::memcpy(msg.data() + kInitMac1, m1->data(), 16);
  if (cookie) {
    auto m2 = mac(*cookie, Bytes(msg).first(kInitMac2));
    std::memcpy(msg.data() + kInitMac2, m2->data(), 16);
  }
  return msg;
}

// Under load a valid cookie proves the address, nothing more: each address
// gets 20 handshakes a second with a burst of 5, whoever sends them.
TEST_F(Hardening, ValidCookieStillRateLimitedUnderLoad) {
  pairUp(a, b);
  b.underLoad = true;
  a.core.send(aToB(), a.out);
  link.pump();
  ASSERT_TRUE(a.peer()->hasCookie);
  // a's retry, with mac2, waits while an attacker at a's address floods.
  link.drop = [](const Node& to, const Datagram& d) {
    return to.at.port == 1002 && classify({}, d.bytes).kind == Kind::Initiation;
  };
  link.advance(5400ms, 100ms);
  ASSERT_EQ(link.held.size(), 1u);
  auto retry = link.held[0];

  Endpoint attacker = ep("192.0.2.1:9999");
  auto probe = forgedInitiation(b.pub, clock.wallNs(), std::nullopt);
  Outbox replies;
  b.core.receive(probe, attacker, replies, true);
  ASSERT_EQ(replies.datagrams.size(), 1u);
  auto& reply = replies.datagrams[0].bytes;
  Mac cookie;
  ASSERT_TRUE(xopen(*hash({text("cookie--"), b.pub}), std::span<const uint8_t, 24>(reply.data() + kCookieNonce, 24),
                    Bytes(reply).subspan(kCookieSealed, 32), Bytes(probe).subspan(kInitMac1, 16), cookie.data()));
  for (int i = 0; i < RateLimiter::kBurst; ++i)
    b.core.receive(forgedInitiation(b.pub, clock.wallNs(), cookie), attacker, b.out, true);
  ASSERT_TRUE(b.out.datagrams.empty());

  b.core.receive(retry.bytes, a.at, b.out, true);
  EXPECT_TRUE(b.out.datagrams.empty()) << "the address's share was spent";
  EXPECT_EQ(locked(b, [](Core& c) { return c.rateLimitedLocked(); }), 1u);
  clock.advance(50ms);
  b.core.receive(retry.bytes, a.at, b.out, true);
  EXPECT_EQ(b.out.datagrams.size(), 1u) << "a twentieth of a second buys one more";
}

TEST(RateLimiter, BurstThenTwentyASecondPerAddress) {
  RateLimiter r;
  IpAddress x = *parseIp("192.0.2.1"), y = *parseIp("2001:db8::1");
  Time t = 1000s;
  for (int i = 0; i < RateLimiter::kBurst; ++i) EXPECT_TRUE(r.allow(x, t)) << i;
  EXPECT_FALSE(r.allow(x, t));
  EXPECT_TRUE(r.allow(y, t));
  EXPECT_FALSE(r.allow(x, t + 49ms));
  EXPECT_TRUE(r.allow(x, t + 50ms));
  EXPECT_FALSE(r.allow(x, t + 50ms));
  // A second idle refills the burst, not more.
  t += 2s;
  for (int i = 0; i < RateLimiter::kBurst; ++i) EXPECT_TRUE(r.allow(x, t)) << i;
  EXPECT_FALSE(r.allow(x, t));
}

}  // namespace
}  // namespace tv::awg
