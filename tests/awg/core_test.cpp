#include <gtest/gtest.h>

#include "awg/messages.h"
#include "harness.h"

namespace tv::awg {
namespace {

using test::ipv4Packet;
using test::Link;
using test::Node;
using test::pairUp;

class CorePair : public ::testing::Test {
 protected:
  ManualClock clock;
  Node a{clock, "192.0.2.1:1001"};
  Node b{clock, "192.0.2.2:1002"};
  Link link{clock, a, b};

  std::vector<uint8_t> aToB(size_t n = 100) { return ipv4Packet("10.9.0.1", "10.9.0.2", n); }
  std::vector<uint8_t> bToA(size_t n = 100) { return ipv4Packet("10.9.0.2", "10.9.0.1", n); }

  void handshake() {
    a.core.send(aToB(), a.out);
    link.pump();
    ASSERT_EQ(b.received.size(), 1u);
  }
  uint64_t droppedAt(Node& n) {
    std::lock_guard lock(n.core.mutex());
    return n.core.droppedLocked();
  }
};

TEST_F(CorePair, HandshakeThenDataBothWays) {
  pairUp(a, b);
  auto p1 = aToB(200);
  a.core.send(p1, a.out);
  link.pump();
  EXPECT_EQ(link.toB.initiations, 1);
  EXPECT_EQ(link.toA.responses, 1);
  ASSERT_EQ(b.received.size(), 1u);
  EXPECT_EQ(b.received[0], p1);
  auto p2 = bToA(1300);
  b.core.send(p2, b.out);
  link.pump();
  ASSERT_EQ(a.received.size(), 1u);
  EXPECT_EQ(a.received[0], p2);
  // b learnt a's endpoint from the handshake; both record the handshake.
  EXPECT_EQ(b.peer()->endpoint, a.at);
  EXPECT_GT(a.peer()->lastHandshakeWallNs, 0);
  EXPECT_GT(b.peer()->lastHandshakeWallNs, 0);
  EXPECT_GT(a.peer()->txBytes, 0u);
  EXPECT_GT(b.peer()->rxBytes, 0u);
}

// Dropped handshake messages are counted by why: an initiation replayed
// after it was answered is superseded, one with a broken mac is invalid.
TEST_F(CorePair, DroppedHandshakeMessagesAreCountedByReason) {
  pairUp(a, b);
  a.core.send(aToB(), a.out);
  ASSERT_EQ(a.out.datagrams.size(), 1u);
  std::vector<uint8_t> initiation = a.out.datagrams[0].bytes;
  link.pump();
  ASSERT_EQ(b.received.size(), 1u);
  auto drops = [&] {
    std::lock_guard lock(b.core.mutex());
    return b.core.handshakeDropsLocked();
  };
  b.core.receive(initiation, a.at, b.out);
  EXPECT_EQ(drops().superseded, 1u);
  initiation[120] ^= 1;  // inside mac1
  b.core.receive(initiation, a.at, b.out);
  EXPECT_EQ(drops().invalid, 1u);
  EXPECT_EQ(drops().staleIndex + drops().rateLimited + drops().cookie, 0u);
}

TEST_F(CorePair, PaddingRoundsToSixteenAndIsStripped) {
  pairUp(a, b);
  handshake();
  for (size_t n : {1u, 15u, 16u, 17u, 1380u}) {
    link.toB = {};
    auto p = aToB(n);
    a.core.send(p, a.out);
    ASSERT_EQ(a.out.datagrams.size(), 1u);
    size_t inner = 20 + n;
    size_t padded = (inner + 15) / 16 * 16;
    if (padded > 1420) padded = std::max<size_t>(1420, inner);
    EXPECT_EQ(a.out.datagrams[0].bytes.size(), kTransportHeader + padded + 16) << n;
    link.pump();
    EXPECT_EQ(b.received.back(), p);
  }
}

TEST_F(CorePair, PacketsOutsideAllowedIpsAreDropped) {
  pairUp(a, b);
  handshake();
  // Destination no peer carries: not sent at all.
  a.core.send(ipv4Packet("10.9.0.1", "10.77.0.1", 10), a.out);
  EXPECT_TRUE(a.out.datagrams.empty());
  // b's allowed source for a is 10.9.0.1/32; a forged source is refused on receipt.
  {
    auto p = a.peer();
    std::lock_guard lock(a.core.mutex());
    p->allowed.push_back(*parsePrefix("10.50.0.0/16"));
  }
  a.core.send(ipv4Packet("10.66.0.1", "10.50.0.9", 10), a.out);
  link.pump();
  EXPECT_EQ(b.received.size(), 1u);
}

TEST_F(CorePair, RekeysAfter120Seconds) {
  pairUp(a, b);
  handshake();
  auto first = a.peer()->current;
  link.advance(119s);
  a.core.send(aToB(), a.out);
  link.pump();
  EXPECT_EQ(link.toB.initiations, 1);
  EXPECT_EQ(a.peer()->current, first);
  link.advance(2s);
  a.core.send(aToB(), a.out);
  link.pump();
  EXPECT_EQ(link.toB.initiations, 2);
  EXPECT_NE(a.peer()->current, first);
  EXPECT_EQ(b.received.size(), 3u);
  // Old session still valid as previous; new one used from now on.
  EXPECT_EQ(a.peer()->previous, first);
}

TEST_F(CorePair, RejectsSessionsOlderThan180Seconds) {
  pairUp(a, b);
  handshake();
  a.core.send(aToB(), a.out);
  ASSERT_EQ(a.out.datagrams.size(), 1u);
  auto late = a.out.datagrams[0];
  a.out.clear();
  // No traffic for three minutes: nothing rekeys by itself.
  link.advance(181s);
  EXPECT_EQ(link.toB.initiations, 1);
  auto before = droppedAt(b);
  b.core.receive(late.bytes, a.at, b.out);
  EXPECT_EQ(b.received.size(), 1u);
  EXPECT_GT(droppedAt(b), before);
  // Sending now starts a new handshake first and delivers after it.
  a.core.send(aToB(), a.out);
  ASSERT_EQ(a.out.datagrams.size(), 1u);
  link.pump();
  EXPECT_EQ(link.toB.initiations, 2);
  EXPECT_EQ(b.received.size(), 2u);
}

TEST_F(CorePair, RetriesAfterFiveSecondsWhenResponseIsLost) {
  pairUp(a, b);
  bool lost = false;
  link.drop = [&](const Node& to, const Datagram& d) {
    if (&to == &a && !lost && classify({}, d.bytes).kind == Kind::Response) return lost = true;
    return false;
  };
  a.core.send(aToB(), a.out);
  link.pump();
  EXPECT_TRUE(lost);
  EXPECT_TRUE(b.received.empty());
  link.advance(4900ms, 100ms);
  EXPECT_EQ(link.toB.initiations, 1);
  link.advance(500ms, 100ms);  // 5 s plus at most 333 ms of jitter
  EXPECT_EQ(link.toB.initiations, 2);
  ASSERT_EQ(b.received.size(), 1u);  // the staged packet went out after the handshake
}

// Both ends slept for hours: at the wake both timers start a handshake, the
// initiations cross, and each end drops the answer to its own (it took the
// other's initiation meanwhile). The retries settle it: the first one to
// come is answered, and the confirmation carries what the other end staged.
TEST_F(CorePair, CrossingInitiationsAfterASleepSettleOnTheFirstRetry) {
  pairUp(a, b);
  handshake();  // a waits for an answer to its data, b owes a keepalive
  clock.advance(5h);
  a.core.tick(a.out);
  b.core.tick(b.out);
  auto q = bToA();
  b.core.send(q, b.out);
  link.pump();
  EXPECT_EQ(link.toA.initiations, 1);
  EXPECT_EQ(link.toB.initiations, 2);
  EXPECT_EQ(link.toA.responses, 2);
  EXPECT_TRUE(a.received.empty());

  clock.advance(kRekeyTimeout + kMaxJitter);
  a.core.tick(a.out);  // a's retry comes first
  link.pump();
  ASSERT_EQ(a.received.size(), 1u);
  EXPECT_EQ(a.received[0], q);
  // b's retry is off: the session it confirmed ended its own attempt.
  int initiations = link.toA.initiations;
  b.core.tick(b.out);
  link.pump();
  EXPECT_EQ(link.toA.initiations, initiations);
}

// At the wake a packet can start a handshake before the timers see that the
// old keys expired: zeroing them must not take that handshake with them.
TEST_F(CorePair, AHandshakeStartedAtTheWakeOutlivesTheKeysExpiry) {
  pairUp(a, b);
  handshake();
  clock.advance(5h);
  auto p = aToB();
  a.core.send(p, a.out);  // the packet first, then the timers
  a.core.tick(a.out);
  link.pump();
  ASSERT_EQ(b.received.size(), 2u);
  EXPECT_EQ(b.received[1], p);
  EXPECT_EQ(link.toB.initiations, 2);
}

TEST_F(CorePair, GivesUpAfterRekeyAttemptTime) {
  pairUp(a, b);
  link.drop = [](const Node&, const Datagram&) { return true; };
  a.core.send(aToB(), a.out);
  link.pump();
  link.advance(120s);
  // The first initiation and 19 retries: the give-up comes when a timeout
  // finds more than 18 attempts made.
  int sent = link.toB.initiations;
  EXPECT_EQ(sent, 20);
  EXPECT_TRUE(a.peer()->staged.empty());
  link.advance(30s);
  EXPECT_EQ(link.toB.initiations, sent);
}

TEST_F(CorePair, CookieReplyUnderLoad) {
  pairUp(a, b);
  b.underLoad = true;
  a.core.send(aToB(), a.out);
  link.pump();
  EXPECT_EQ(link.toA.cookies, 1);
  EXPECT_EQ(link.toA.responses, 0);
  EXPECT_TRUE(a.peer()->hasCookie);
  // The retry carries mac2 made with the cookie and is answered.
  link.advance(5400ms, 100ms);
  EXPECT_EQ(link.toB.initiations, 2);
  EXPECT_EQ(link.toA.responses, 1);
  EXPECT_EQ(b.received.size(), 1u);
}

TEST_F(CorePair, ReplayedTransportIsDropped) {
  pairUp(a, b);
  handshake();
  a.core.send(aToB(), a.out);
  auto copy = a.out.datagrams[0];
  link.pump();
  ASSERT_EQ(b.received.size(), 2u);
  b.core.receive(copy.bytes, a.at, b.out);
  EXPECT_TRUE(b.out.packets.empty());
  EXPECT_EQ(b.received.size(), 2u);
}

TEST_F(CorePair, ReplayedInitiationIsIgnored) {
  pairUp(a, b);
  a.core.send(aToB(), a.out);
  auto init = a.out.datagrams[0];
  link.pump();
  auto session = b.peer()->current;
  b.core.receive(init.bytes, a.at, b.out);
  EXPECT_TRUE(b.out.datagrams.empty());
  EXPECT_EQ(b.peer()->current, session);
}

TEST_F(CorePair, TamperedMac1IsDroppedBeforeAnyWork) {
  pairUp(a, b);
  a.core.send(aToB(), a.out);
  auto init = a.out.datagrams[0];
  init.bytes[kInitMac1] ^= 1;
  b.core.receive(init.bytes, a.at, b.out);
  EXPECT_TRUE(b.out.datagrams.empty());
  EXPECT_EQ(b.peer()->endpoint.valid(), false);
}

TEST_F(CorePair, ObfuscationOnBothEnds) {
  Obfuscation o{3, 10, 50, 15, 20, 1234567, 2345678, 3456789, 4567890};
  pairUp(a, b, o, o);
  a.core.send(aToB(), a.out);
  ASSERT_EQ(a.out.datagrams.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(a.out.datagrams[i].bytes.size(), 10u);
    EXPECT_LE(a.out.datagrams[i].bytes.size(), 50u);
  }
  EXPECT_EQ(a.out.datagrams[3].bytes.size(), 15u + kInitiationSize);
  EXPECT_EQ(getU32(a.out.datagrams[3].bytes.data() + 15), 1234567u);
  link.pump();
  EXPECT_EQ(link.toB.junk, 3);
  EXPECT_EQ(link.toA.responses, 1);
  ASSERT_EQ(b.received.size(), 1u);
  b.core.send(bToA(), b.out);
  ASSERT_EQ(b.out.datagrams.size(), 1u);
  EXPECT_EQ(getU32(b.out.datagrams[0].bytes.data()), 4567890u);
  link.pump();
  EXPECT_EQ(a.received.size(), 1u);
}

TEST_F(CorePair, MismatchedObfuscationNeverHandshakes) {
  Obfuscation oa{0, 0, 0, 15, 20, 100, 200, 300, 400};
  struct Case {
    Obfuscation ob;
  } cases[] = {
      {{0, 0, 0, 15, 20, 101, 200, 300, 400}},  // other h1
      {{0, 0, 0, 16, 20, 100, 200, 300, 400}},  // other s1
      {{0, 0, 0, 15, 21, 100, 200, 300, 400}},  // other s2: the response is refused
      {{}},                                     // plain
  };
  for (auto& c : cases) {
    Node x{clock, "192.0.2.1:1001"}, y{clock, "192.0.2.2:1002"};
    Link l{clock, x, y};
    pairUp(x, y, oa, c.ob);
    x.core.send(aToB(), x.out);
    l.pump();
    l.advance(12s);
    EXPECT_TRUE(y.received.empty());
    EXPECT_FALSE(x.peer()->current);
  }
}

TEST_F(CorePair, JunkIsIgnored) {
  Obfuscation o{3, 10, 50, 15, 20, 100, 200, 300, 400};
  pairUp(a, b, o, o);
  handshake();
  for (size_t n : {0u, 1u, 31u, 32u, 64u, 92u, 148u, 163u, 112u, 1500u}) {
    std::vector<uint8_t> junk(n);
    nonceBytes(junk);
    b.core.receive(junk, a.at, b.out);
    EXPECT_TRUE(b.out.datagrams.empty());
    EXPECT_TRUE(b.out.packets.empty());
  }
  a.core.send(aToB(), a.out);
  link.pump();
  EXPECT_EQ(b.received.size(), 2u);
}

TEST_F(CorePair, KeepaliveAfterTenQuietSeconds) {
  pairUp(a, b);
  handshake();
  link.toA = {};
  link.advance(9s);
  EXPECT_EQ(link.toA.transports, 0);
  link.advance(2s);
  EXPECT_EQ(link.toA.transports, 1);  // b's keepalive
  EXPECT_TRUE(a.received.empty());
}

TEST_F(CorePair, PersistentKeepaliveHandshakesAtOnce) {
  pairUp(a, b);
  {
    auto p = a.peer();
    std::lock_guard lock(a.core.mutex());
    Outbox none;
    a.core.downLocked();
    a.core.setKeepaliveLocked(*p, 25, none);
    a.core.upLocked(a.out);
  }
  link.pump();
  EXPECT_EQ(link.toB.initiations, 1);
  EXPECT_TRUE(a.peer()->current);
  int before = link.toB.transports;
  link.advance(26s);
  EXPECT_GT(link.toB.transports, before);
}

TEST_F(CorePair, ZeroesKeysAfterNineMinutesWithoutHandshake) {
  pairUp(a, b);
  handshake();
  link.drop = [](const Node&, const Datagram&) { return true; };
  link.advance(541s, 10s);
  EXPECT_FALSE(b.peer()->current);
  EXPECT_FALSE(b.peer()->previous);
}

}  // namespace
}  // namespace tv::awg

namespace tv::awg {
namespace {

// Every single-bit change of a real initiation, response or transport
// message is refused without effect; the original still works afterwards.
// (mac2 is only checked under load, so its bytes are left alone here.)
TEST(CoreTamper, FlippedBitsAreRefused) {
  ManualClock clock;
  test::Node a{clock, "192.0.2.1:1001"}, b{clock, "192.0.2.2:1002"};
  test::pairUp(a, b);
  a.core.send(test::ipv4Packet("10.9.0.1", "10.9.0.2", 40), a.out);
  auto init = a.out.datagrams.back().bytes;
  a.out.clear();
  for (size_t bit = 0; bit < kInitMac2 * 8; bit += 7) {
    auto m = init;
    m[bit / 8] ^= uint8_t(1 << (bit % 8));
    b.core.receive(m, a.at, b.out);
    ASSERT_TRUE(b.out.datagrams.empty()) << bit;
  }
  b.core.receive(init, a.at, b.out);
  ASSERT_EQ(b.out.datagrams.size(), 1u);
  auto resp = b.out.datagrams[0].bytes;
  b.out.clear();
  for (size_t bit = 0; bit < kRespMac2 * 8; bit += 5) {
    auto m = resp;
    m[bit / 8] ^= uint8_t(1 << (bit % 8));
    a.core.receive(m, b.at, a.out);
    ASSERT_TRUE(a.out.datagrams.empty()) << bit;
  }
  a.core.receive(resp, b.at, a.out);
  ASSERT_FALSE(a.out.datagrams.empty());  // the staged packet
  auto data = a.out.datagrams[0].bytes;
  for (size_t bit = 0; bit < data.size() * 8; bit += 3) {
    auto m = data;
    m[bit / 8] ^= uint8_t(1 << (bit % 8));
    b.core.receive(m, a.at, b.out);
    ASSERT_TRUE(b.out.packets.empty()) << bit;
  }
  b.core.receive(data, a.at, b.out);
  EXPECT_EQ(b.out.packets.size(), 1u);
}

}  // namespace
}  // namespace tv::awg
