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

// A deadline already reached returns without sleeping. The wake-up is raised
// beforehand so that a wrong sleep cannot hang the test; it shows instead as
// the raise having been taken.
TEST(ManualClock, PastDeadlineReturnsAtOnce) {
  ManualClock c(Clock::TimePoint(5s));
  for (auto deadline : {Clock::TimePoint(5s), Clock::TimePoint(1s)}) {
    tunnel::Wakeup w;
    w.raise();
    c.waitUntil(deadline, w);
    EXPECT_TRUE(w.waitUntil(std::chrono::steady_clock::now())) << "slept past a reached deadline";
  }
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
  // A raise before the wait ends it at once, and the wait takes the raise.
  // Ignoring the wake-up would show as the raise left over, after at most
  // the short deadline rather than a hang.
  w.raise();
  c.waitUntil(c.now() + 5s, w);
  EXPECT_FALSE(w.waitUntil(std::chrono::steady_clock::now())) << "the wake-up was not waited on";
}

}  // namespace
}  // namespace tv::app
