#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "awg/config.h"
#include "awg/device.h"
#include "harness.h"
#include "memory_adapter.h"

namespace tv::awg {
namespace {

using namespace std::chrono_literals;
using test::ipv4Packet;

std::string hex(const Key& k) {
  std::string s;
  char b[3];
  for (uint8_t x : k) {
    std::snprintf(b, sizeof b, "%02x", x);
    s += b;
  }
  return s;
}

struct Side {
  Key priv = generatePrivateKey();
  Key pub = *publicKey(priv);
  MemoryAdapter* adapter = nullptr;
  std::vector<std::string> errors;
  std::mutex mu;
  std::unique_ptr<Device> dev;

  Side() {
    auto a = std::make_unique<MemoryAdapter>();
    adapter = a.get();
    Logger log;
    log.error = [this](const std::string& s) {
      std::lock_guard lock(mu);
      errors.push_back(s);
    };
    dev = std::make_unique<Device>(std::move(a), createDefaultBind(), log);
  }
};

class DevicePair : public ::testing::Test {
 protected:
  Side a, b;

  void connect(const std::string& obf = "") {
    ASSERT_TRUE(b.dev->ipcSet("private_key=" + hex(b.priv) + "\n" + obf + "public_key=" + hex(a.pub) +
                              "\nallowed_ip=10.9.0.1/32\n"));
    ASSERT_TRUE(b.dev->up());
    uint16_t port = b.dev->listenPort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(a.dev->ipcSet("private_key=" + hex(a.priv) + "\n" + obf + "public_key=" + hex(b.pub) +
                              "\nendpoint=127.0.0.1:" + std::to_string(port) + "\nallowed_ip=10.9.0.2/32\n"));
    ASSERT_TRUE(a.dev->up());
  }
};

TEST_F(DevicePair, CarriesPacketsBothWaysInOrder) {
  connect();
  auto first = ipv4Packet("10.9.0.1", "10.9.0.2", 100);
  a.adapter->inject(first);
  auto got = b.adapter->take(10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, first);
  // Bursts in both directions arrive in order. UDP may drop under a burst,
  // so the bursts are paced in rounds and most (not all) must arrive.
  const int rounds = 20, perRound = 100, n = rounds * perRound;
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
  EXPECT_GT(countB, n / 2);
  EXPECT_GT(countA, n / 2);

  auto text = b.dev->ipcGet();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("rx_bytes="), std::string::npos);
  EXPECT_EQ(text->find("last_handshake_time_sec=0\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("endpoint=127.0.0.1:" + std::to_string(a.dev->listenPort())), std::string::npos);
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
  // The responder takes one initiation per peer every 50 ms; a quicker
  // re-handshake would only wait for the 5-second retry.
  std::this_thread::sleep_for(60ms);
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
  ASSERT_TRUE(tx->open(0));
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
  EXPECT_EQ(in.peer.port, tx->open(0) ? 0 : in.peer.port);
}

TEST(Bind, CloseWakesABlockedReceive) {
  auto bind = createDefaultBind();
  ASSERT_TRUE(bind->open(0));
  std::thread t([&] {
    uint8_t buf[64];
    BindMessage in{buf, sizeof buf, {}};
    EXPECT_FALSE(bind->receive(0, std::span(&in, 1)));
  });
  std::this_thread::sleep_for(50ms);
  bind->close();
  t.join();
}

}  // namespace
}  // namespace tv::awg
