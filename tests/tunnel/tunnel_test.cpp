/*
 * Exercises the tunnel object and its failure queue on the paths that need no running tunnel:
 * never started, refused for a bad key, refused for want of IP configuration, and failed at the
 * adapter. Together these pin down when a queue exists: a start that gets as far as the adapter
 * makes a new one, which outlives Stop, while an earlier refusal leaves Failed() null. The last
 * tests use the queue by itself, for its room, its order and its wakeups.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tunnel/tunnel.h"
#include "tunnel/machine.h"

namespace tv::tunnel {
namespace {

Config good() {
  Config c;
  c.PrivateKey = "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=";
  c.ServerKey = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";
  c.Address = "10.8.0.2/24";
  c.Endpoint = "198.51.100.1:51820";
  return c;
}

TEST(Tunnel, IdleTunnel) {
  auto t = Tunnel::New();
  EXPECT_EQ(t->Failed(), nullptr);
  auto st = t->Stats();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "not running");
  // Stop on a tunnel that never started, and again after that, must change nothing.
  t->Stop();
  t->Stop();
  EXPECT_EQ(t->Stats().error().text(), "not running");
  EXPECT_EQ(t->Failed(), nullptr);
}

TEST(Tunnel, BadConfigFailsBeforeMakingAQueue) {
  auto t = Tunnel::New();
  Config c = good();
  c.PrivateKey = "nope";
  auto r = t->Start(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "private key: noto'g'ri kalit");
  EXPECT_EQ(t->Failed(), nullptr);
}

TEST(Tunnel, CheckedStartFailsCleanlyWithANewQueue) {
  testing::Machine m;
  m.adapterError = 1450;
  m.uptimeMs = 600'000;
  auto t = Tunnel::New(m.platform());
  ASSERT_FALSE(t->Start(good()));
  auto q1 = t->Failed();
  ASSERT_NE(q1, nullptr);
  // Start returned this failure itself, so it is not queued as well.
  EXPECT_EQ(q1->size(), 0u);
  EXPECT_EQ(t->Stats().error().text(), "not running");
  ASSERT_FALSE(t->Start(good()));
  EXPECT_NE(t->Failed(), q1);
  t->Stop();
  EXPECT_NE(t->Failed(), nullptr);  // the queue outlives the stop
}

TEST(Tunnel, WithoutTheSystemsIPConfigurationNothingStarts) {
  Platform p = systemPlatform();
  p.net = nullptr;
  auto t = Tunnel::New(p);
  auto r = t->Start(good());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("tarmoq kuzatuvchisi: ")) << r.error().text();
  EXPECT_EQ(t->Failed(), nullptr);
}

TEST(FailureQueue, RoomForTwoThirdDropped) {
  FailureQueue q(Tunnel::kFailureRoom);
  EXPECT_TRUE(q.offer(Error("a")));
  EXPECT_TRUE(q.offer(Error("b")));
  EXPECT_FALSE(q.offer(Error("c")));
  EXPECT_EQ(q.tryPop()->text(), "a");
  EXPECT_EQ(q.tryPop()->text(), "b");
  EXPECT_FALSE(q.tryPop());
}

TEST(FailureQueue, WakesSubscriberFromAnotherThread) {
  auto q = std::make_shared<FailureQueue>(2);
  auto w = std::make_shared<Wakeup>();
  q->subscribe(w);
  std::thread t([q] { q->offer(Error("boom")); });
  w->wait();
  t.join();
  EXPECT_EQ(q->tryPop()->text(), "boom");
}

TEST(FailureQueue, SubscribingWithAWaitingErrorWakesAtOnce) {
  FailureQueue q(2);
  q.offer(Error("early"));
  auto w = std::make_shared<Wakeup>();
  q.subscribe(w);
  // The deadline is now, so there is no time to wait: this holds only if subscribe itself gave the
  // signal.
  EXPECT_TRUE(w->waitUntil(std::chrono::steady_clock::now()));
}

}  // namespace
}  // namespace tv::tunnel
