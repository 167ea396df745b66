#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>

#include "awg/config.h"
#include "awg/device.h"
#include "harness.h"
#include "memory_adapter.h"

namespace tv::awg {
namespace {

using namespace std::chrono_literals;
using test::ipv4Packet;

// The platform's bind, with receive failures the test plants on a lane:
// its next receives fail with the planted error instead of waiting, as a
// socket does whose network went away.
class FaultyBind final : public Bind {
 public:
  explicit FaultyBind(std::unique_ptr<Bind> inner) : inner_(std::move(inner)) {}

  void failNextReceives(int lane, int count, Error e) {
    std::lock_guard lock(mu_);
    lane_ = lane;
    planned_ = count;
    error_ = std::move(e);
  }

  Result<uint16_t> open(uint16_t port) override { return inner_->open(port); }
  Status close() override { return inner_->close(); }
  int lanes() const override { return inner_->lanes(); }
  Result<size_t> receive(int lane, std::span<BindMessage> msgs) override {
    {
      std::lock_guard lock(mu_);
      if (lane == lane_ && planned_ > 0) {
        --planned_;
        return fail(error_);
      }
    }
    return inner_->receive(lane, msgs);
  }
  Status send(std::span<const BindMessage> msgs) override { return inner_->send(msgs); }
  Status setMark(uint32_t mark) override { return inner_->setMark(mark); }
  InterfaceBinding* interfaceBinding() override { return inner_->interfaceBinding(); }

 private:
  std::unique_ptr<Bind> inner_;
  std::mutex mu_;
  int lane_ = -1, planned_ = 0;
  Error error_{""};
};

struct Side {
  Key priv = generatePrivateKey();
  Key pub = *publicKey(priv);
  MemoryAdapter* adapter = nullptr;
  FaultyBind* bind = nullptr;
  std::vector<std::string> errors;
  std::mutex mu;
  std::unique_ptr<Device> dev;

  explicit Side(std::shared_ptr<const Clock> clock = nullptr, std::unique_ptr<MemoryAdapter> a = nullptr) {
    if (!a) a = std::make_unique<MemoryAdapter>();
    adapter = a.get();
    Logger log;
    log.error = [this](const std::string& s) {
      std::lock_guard lock(mu);
      errors.push_back(s);
    };
    auto b = std::make_unique<FaultyBind>(createDefaultBind());
    bind = b.get();
    dev = std::make_unique<Device>(std::move(a), std::move(b), log, std::move(clock));
  }
  size_t errorCount() {
    std::lock_guard lock(mu);
    return errors.size();
  }
};

// a knows b's endpoint and is 10.9.0.1; b is 10.9.0.2.
void connectSides(Side& a, Side& b, const std::string& obf = "") {
  ASSERT_TRUE(b.dev->ipcSet("private_key=" + hexKey(b.priv) + "\n" + obf + "public_key=" + hexKey(a.pub) +
                            "\nallowed_ip=10.9.0.1/32\n"));
  ASSERT_TRUE(b.dev->up());
  uint16_t port = b.dev->listenPort();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(a.dev->ipcSet("private_key=" + hexKey(a.priv) + "\n" + obf + "public_key=" + hexKey(b.pub) +
                            "\nendpoint=127.0.0.1:" + std::to_string(port) + "\nallowed_ip=10.9.0.2/32\n"));
  ASSERT_TRUE(a.dev->up());
}

int64_t handshakeSec(Device& d) {
  auto t = d.ipcGet();
  auto at = t ? t->find("last_handshake_time_sec=") : std::string::npos;
  return at == std::string::npos ? -1 : std::stoll(t->substr(at + 24));
}

// Two devices over UDP on the loopback, with one manual clock: their timers
// move only when the test moves it.
class DevicePair : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Side a{clock}, b{clock};

  void connect(const std::string& obf = "") { connectSides(a, b, obf); }
};

TEST_F(DevicePair, CarriesPacketsBothWaysInOrder) {
  connect();
  auto first = ipv4Packet("10.9.0.1", "10.9.0.2", 100);
  a.adapter->inject(first);
  auto got = b.adapter->take(10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, first);
  // Bursts in both directions arrive in order and whole: each round stays
  // well inside the sockets' buffers and ends when all of it arrived, and
  // the clock stands still, so no rekey or timer interferes.
  const int rounds = 80, perRound = 25, n = rounds * perRound;
  int lastB = -1, lastA = -1, countB = 0, countA = 0;
  auto drain = [](MemoryAdapter* ad, int& last, int& count, int until) {
    while (count < until) {
      auto p = ad->take(2s);
      if (!p) return;
      int seq;
      std::memcpy(&seq, p->data() + 20, sizeof seq);
      EXPECT_GT(seq, last);
      last = seq;
      ++count;
    }
  };
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < perRound; ++k) {
      int i = r * perRound + k;
      auto p = ipv4Packet("10.9.0.1", "10.9.0.2", 1000);
      std::memcpy(p.data() + 20, &i, sizeof i);
      a.adapter->inject(p);
      auto q = ipv4Packet("10.9.0.2", "10.9.0.1", 60);
      std::memcpy(q.data() + 20, &i, sizeof i);
      b.adapter->inject(q);
    }
    drain(b.adapter, lastB, countB, (r + 1) * perRound);
    drain(a.adapter, lastA, countA, (r + 1) * perRound);
  }
  EXPECT_EQ(countB, n);
  EXPECT_EQ(countA, n);

  auto text = b.dev->ipcGet();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("rx_bytes="), std::string::npos);
  EXPECT_EQ(text->find("last_handshake_time_sec=0\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("endpoint=127.0.0.1:" + std::to_string(a.dev->listenPort())), std::string::npos);
}

// The network under the receiving socket goes away for a while (a sleep, a
// changed network): its receives fail, and once they work again the device
// hears its peer as before. One report for the whole run of failures.
TEST_F(DevicePair, ReceiveErrorsOfTheMomentDoNotDeafenTheDevice) {
  b.bind->failNextReceives(0, 6, Error("recvmmsg: Network is down"));
  connect();
  auto p = ipv4Packet("10.9.0.1", "10.9.0.2", 100);
  a.adapter->inject(p);
  auto got = b.adapter->take(10s);
  ASSERT_TRUE(got) << "the receiving lane ended at the first error";
  EXPECT_EQ(*got, p);
  std::lock_guard lock(b.mu);
  ASSERT_EQ(b.errors.size(), 1u);
  EXPECT_NE(b.errors[0].find("Network is down"), std::string::npos) << b.errors[0];
}

// Both ends announce the completed handshake: the initiator when the
// response arrives, the responder when the first data confirms the session.
TEST_F(DevicePair, ACompletedHandshakeIsAnnouncedAtBothEnds) {
  std::mutex mu;
  std::condition_variable cv;
  int announcedA = 0, announcedB = 0;
  auto counter = [&](int& n) {
    return [&] {
      std::lock_guard lock(mu);
      ++n;
      cv.notify_all();
    };
  };
  a.dev->onHandshake(counter(announcedA));
  b.dev->onHandshake(counter(announcedB));
  connect();
  a.adapter->inject(ipv4Packet("10.9.0.1", "10.9.0.2", 100));
  ASSERT_TRUE(b.adapter->take(10s));
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return announcedA == 1 && announcedB == 1; }))
      << announcedA << " " << announcedB;
}

TEST_F(DevicePair, ObfuscatedDevicesTalk) {
  connect("jc=3\njmin=20\njmax=60\ns1=11\ns2=22\nh1=1111\nh2=2222\nh3=3333\nh4=4444\n");
  auto p = ipv4Packet("10.9.0.1", "10.9.0.2", 300);
  a.adapter->inject(p);
  auto got = b.adapter->take(10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, p);
}

TEST_F(DevicePair, DownUpAndCloseLeaveNothingRunning) {
  connect();
  a.adapter->inject(ipv4Packet("10.9.0.1", "10.9.0.2", 10));
  ASSERT_TRUE(b.adapter->take(10s));
  // The responder takes one initiation per peer every 50 ms.
  clock->advance(50ms);
  ASSERT_TRUE(a.dev->down());
  ASSERT_TRUE(a.dev->up());
  a.adapter->inject(ipv4Packet("10.9.0.1", "10.9.0.2", 10));
  ASSERT_TRUE(b.adapter->take(10s));
  a.dev->close();
  a.dev->close();
  EXPECT_FALSE(a.dev->ipcGet());
  EXPECT_FALSE(a.dev->up());
  EXPECT_EQ(a.adapter->luid(), 0u);
}

TEST_F(DevicePair, OversizedPacketFromTheSystemIsSkipped) {
  connect();
  a.adapter->inject(std::vector<uint8_t>(kPacketBuffer + 100, 0x45));
  auto p = ipv4Packet("10.9.0.1", "10.9.0.2", 100);
  a.adapter->inject(p);
  auto got = b.adapter->take(10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, p);
  std::lock_guard lock(a.mu);
  EXPECT_EQ(a.errors.size(), 1u);
}

// One end sleeps for hours (its clock jumps) while its peer stays awake:
// for the sleeper the old session is dead, and its next packet brings a new
// handshake instead of being sealed with old keys. Only the sleeper
// initiates, so nothing depends on how the threads interleave; both ends
// waking at once, with crossing initiations, is the core's test.
TEST(Device, HandshakesAgainAfterOneEndSleptForHours) {
  auto awake = std::make_shared<ManualClock>(), sleeper = std::make_shared<ManualClock>();
  Side a(awake), b(sleeper);
  ASSERT_NO_FATAL_FAILURE(connectSides(a, b));
  a.adapter->inject(ipv4Packet("10.9.0.1", "10.9.0.2", 100));
  ASSERT_TRUE(b.adapter->take(10s));
  int64_t before = handshakeSec(*b.dev);
  sleeper->advance(5h);
  // The awake end takes one initiation per peer every 50 ms.
  awake->advance(1s);
  auto q = ipv4Packet("10.9.0.2", "10.9.0.1", 100);
  b.adapter->inject(q);
  auto got = a.adapter->take(10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, q);
  EXPECT_GE(handshakeSec(*b.dev), before + 5 * 3600);
}

// An adapter with a larger MTU gets buffers to match: big packets cross
// whole instead of being refused as oversized.
TEST(Device, CarriesPacketsUpToALargeMtu) {
  auto clock = std::make_shared<ManualClock>();
  auto big = [] {
    auto m = std::make_unique<MemoryAdapter>();
    m->forceMtu(9000);
    return m;
  };
  Side a(clock, big()), b(clock, big());
  ASSERT_TRUE(b.dev->ipcSet("private_key=" + hexKey(b.priv) + "\npublic_key=" + hexKey(a.pub) +
                            "\nallowed_ip=10.9.0.1/32\n"));
  ASSERT_TRUE(b.dev->up());
  ASSERT_TRUE(a.dev->ipcSet("private_key=" + hexKey(a.priv) + "\npublic_key=" + hexKey(b.pub) +
                            "\nendpoint=127.0.0.1:" + std::to_string(b.dev->listenPort()) +
                            "\nallowed_ip=10.9.0.2/32\n"));
  ASSERT_TRUE(a.dev->up());
  auto p = ipv4Packet("10.9.0.1", "10.9.0.2", 8900);
  a.adapter->inject(p);
  auto got = b.adapter->take(10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, p);
  EXPECT_EQ(a.errorCount(), 0u);
}

TEST(Device, RefusesToComeUpWithAnMtuItCannotCarry) {
  Side s;
  s.adapter->forceMtu(70000);
  auto st = s.dev->up();
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("MTU 70000"), std::string::npos) << st.error().text();
#ifdef __linux__
  auto tun = createTunAdapter("tvnever0", 70000);
  ASSERT_FALSE(tun);
  EXPECT_NE(tun.error().text().find("MTU 70000"), std::string::npos);
#endif
}

// An adapter whose reads keep failing: reported once, not once per read.
class BrokenAdapter : public Adapter {
 public:
  Result<size_t> read(std::span<uint8_t>, bool) override {
    std::lock_guard lock(mu_);
    if (closed_) return fail("adapter closed");
    ++reads_;
    cv_.notify_all();
    return fail("the driver is gone");
  }
  Status write(std::span<const uint8_t>) override { return {}; }
  size_t mtu() const override { return kDefaultMtu; }
  void forceMtu(size_t) override {}
  uint64_t luid() const override {
    std::lock_guard lock(mu_);
    return closed_ ? 0 : 7;
  }
  Status close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    return {};
  }
  void awaitReads(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return reads_ >= n; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int reads_ = 0;
  bool closed_ = false;
};

TEST(Device, PersistentAdapterFailureIsReportedOnce) {
  auto adapter = std::make_unique<BrokenAdapter>();
  auto* broken = adapter.get();
  std::atomic<int> errors{0};
  Logger log;
  log.error = [&](const std::string&) { ++errors; };
  Device dev(std::move(adapter), createDefaultBind(), log);
  broken->awaitReads(6);
  dev.close();
  EXPECT_EQ(errors.load(), 1);
}

// up() while down() joins the threads of the last up: it waits, and the
// device ends up with one working set of threads.
TEST_F(DevicePair, UpDuringDownLeavesOneWorkingDevice) {
  connect();
  std::thread downs([&] {
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(a.dev->down());
  });
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(a.dev->up());
  downs.join();
  ASSERT_TRUE(a.dev->up());
  clock->advance(50ms);
  auto p = ipv4Packet("10.9.0.1", "10.9.0.2", 100);
  a.adapter->inject(p);
  auto got = b.adapter->take(10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, p);
}

// A new port that cannot be opened: an error, and the device goes on as it
// was, on its old port with its old peers.
TEST_F(DevicePair, PortChangeThatFailsChangesNothing) {
  connect();
  auto taken = createDefaultBind();
  auto busy = taken->open(0);
  ASSERT_TRUE(busy);
  uint16_t before = a.dev->listenPort();
  auto st = a.dev->ipcSet("listen_port=" + std::to_string(*busy) + "\npublic_key=" + hexKey(b.pub) + "\nremove=true\n");
  ASSERT_FALSE(st);
  EXPECT_EQ(a.dev->listenPort(), before);
  auto text = a.dev->ipcGet();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("listen_port=" + std::to_string(before) + "\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("public_key=" + hexKey(b.pub)), std::string::npos) << *text;
  clock->advance(50ms);
  auto p = ipv4Packet("10.9.0.1", "10.9.0.2", 100);
  a.adapter->inject(p);
  auto got = b.adapter->take(10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, p);
}

TEST(Device, RefusedConfigurationIsLoggedAndReturned) {
  Side s;
  auto st = s.dev->ipcSet("h1=7\nh2=7\n");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("inconsistent obfuscation set"), std::string::npos);
  std::lock_guard lock(s.mu);
  ASSERT_EQ(s.errors.size(), 1u);
}

TEST(Bind, OpensOnAChosenPortAndBindsPerFamily) {
  auto bind = createDefaultBind();
  auto* ib = bind->interfaceBinding();
  ASSERT_NE(ib, nullptr);
  EXPECT_FALSE(ib->bindSocketToInterface4(1, false));  // closed
  auto port = bind->open(0);
  ASSERT_TRUE(port) << port.error().text();
  EXPECT_NE(*port, 0);
  EXPECT_TRUE(ib->bindSocketToInterface4(0, false));
  EXPECT_TRUE(ib->bindSocketToInterface6(0, false));
  EXPECT_TRUE(bind->close());
  EXPECT_FALSE(ib->bindSocketToInterface6(0, false));
}

TEST(Bind, BlackholeDropsSendsWithoutError) {
  auto rx = createDefaultBind(), tx = createDefaultBind();
  auto port = rx->open(0);
  ASSERT_TRUE(port);
  auto txPort = tx->open(0);
  ASSERT_TRUE(txPort);
  uint8_t data[4] = {1, 2, 3, 4};
  Endpoint to = *parseEndpoint("127.0.0.1:" + std::to_string(*port));
  BindMessage m{data, sizeof data, to};
  ASSERT_TRUE(tx->interfaceBinding()->bindSocketToInterface4(0, true));
  EXPECT_TRUE(tx->send(std::span(&m, 1)));
  ASSERT_TRUE(tx->interfaceBinding()->bindSocketToInterface4(0, false));
  data[0] = 9;
  EXPECT_TRUE(tx->send(std::span(&m, 1)));
  uint8_t buf[64];
  BindMessage in{buf, sizeof buf, {}};
  auto n = rx->receive(0, std::span(&in, 1));
  ASSERT_TRUE(n);
  ASSERT_EQ(*n, 1u);
  EXPECT_EQ(buf[0], 9);  // the blackholed datagram never arrived
  EXPECT_EQ(in.size, 4u);
  EXPECT_EQ(in.peer.port, *txPort);
}

// Whether the receiver is already blocked or not yet in the call when the
// bind closes, its receive fails and returns.
TEST(Bind, CloseWakesABlockedReceive) {
  auto bind = createDefaultBind();
  ASSERT_TRUE(bind->open(0));
  std::promise<void> started;
  std::thread t([&] {
    uint8_t buf[64];
    BindMessage in{buf, sizeof buf, {}};
    started.set_value();
    EXPECT_FALSE(bind->receive(0, std::span(&in, 1)));
  });
  started.get_future().wait();
  bind->close();
  t.join();
}

}  // namespace
}  // namespace tv::awg
