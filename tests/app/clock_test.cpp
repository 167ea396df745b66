#include <gtest/gtest.h>

#include <thread>

#include "app/clock.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, SleepersWakeOnlyWhenTheirTimeComes) {
  ManualClock c(Clock::TimePoint(1000s));
  tunnel::Wakeup w;
  std::atomic<bool> woke{false};
  std::thread t([&] {
    while (c.now() < Clock::TimePoint(1002s)) c.waitUntil(Clock::TimePoint(1002s), w);
    woke = true;
  });
  c.awaitSleepers(1);
  c.advance(1s);
  c.awaitSleepers(1);  // woke, looked at the time, slept again
  EXPECT_FALSE(woke);
  c.advance(1s);
  t.join();
  EXPECT_TRUE(woke);
}

TEST(ManualClock, PastDeadlineReturnsAtOnce) {
  ManualClock c(Clock::TimePoint(5s));
  tunnel::Wakeup w;
  c.waitUntil(Clock::TimePoint(5s), w);
  c.waitUntil(Clock::TimePoint(1s), w);
}

TEST(ManualClock, AFailureWakesASleeper) {
  ManualClock c(Clock::TimePoint(0s));
  auto w = std::make_shared<tunnel::Wakeup>();
  tunnel::FailureQueue q(2);
  q.subscribe(w);
  std::thread t([&] { c.waitUntil(Clock::TimePoint(1h), *w); });
  c.awaitSleepers(1);
  q.offer(tv::Error("gone"));
  t.join();
  EXPECT_EQ(c.now(), Clock::TimePoint(0s));
}

TEST(SystemClock, WaitsAndWakes) {
  SystemClock c;
  tunnel::Wakeup w;
  auto start = std::chrono::steady_clock::now();
  c.waitUntil(c.now() + 20ms, w);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 15ms);
  w.raise();
  c.waitUntil(c.now() + 1h, w);  // returns at once: already raised
}

}  // namespace
}  // namespace tv::app
