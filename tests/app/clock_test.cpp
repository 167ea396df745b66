#include <gtest/gtest.h>

#include <thread>

#include "app/clock.h"
#include "awg/clock.h"
#include "app/manual_clock.h"
#include "sys/winapi.h"

#ifndef _WIN32
#include "sim/base/control.h"
#endif

namespace tv::app {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, SleepersWakeOnlyWhenTheirTimeComes) {
  ManualClock c(Clock::WallTime(1700000000s));
  c.advance(Clock::TimePoint(1000s) - c.now());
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
  ManualClock c(Clock::WallTime(1700000000s));
  c.advance(Clock::TimePoint(5s) - c.now());
  for (auto deadline : {Clock::TimePoint(5s), Clock::TimePoint(1s)}) {
    tunnel::Wakeup w;
    w.raise();
    c.waitUntil(deadline, w);
    EXPECT_TRUE(w.waitUntil(std::chrono::steady_clock::now())) << "slept past a reached deadline";
  }
}

TEST(ManualClock, AFailureWakesASleeper) {
  ManualClock c(Clock::WallTime(1700000000s));
  const Clock::TimePoint start = c.now();
  auto w = std::make_shared<tunnel::Wakeup>();
  tunnel::FailureQueue q(2);
  q.subscribe(w);
  std::thread t([&] { c.waitUntil(start + 1h, *w); });
  c.awaitSleepers(1);
  q.offer(tv::Error("gone"));
  t.join();
  EXPECT_EQ(c.now(), start);
}

#ifndef _WIN32
// Time the machine spent asleep counts: after a resume Windows' tick count
// has moved by the sleep (here the simulated one), and so has the clock.
TEST(SystemClock, CountsTimeTheMachineSlept) {
  SystemClock c;
  auto wall = c.wallNow();
  auto before = c.now();
  sim::control::advanceTick(3600 * 1000);
  EXPECT_GE(c.now() - before, 1h);
  EXPECT_LT(c.wallNow() - wall, 1h);
}

// A suspend moves the tick count and the system time together, and the
// device's clock with the controller's: a handshake the device stamps
// before the sleep is hours old to the monitor after it.
TEST(SystemClock, ASuspendMovesBothClocksOfControllerAndDevice) {
  SystemClock c;
  awg::WindowsClock d;
  auto wall = c.wallNow();
  auto before = c.now();
  auto deviceBefore = d.now();
  int64_t deviceWall = d.wallNs();
  sim::control::suspend(3 * 3600 * 1000);
  EXPECT_GE(c.now() - before, 3h);
  EXPECT_GE(c.wallNow() - wall, 3h);
  EXPECT_GE(d.now() - deviceBefore, 3h);
  EXPECT_GE(d.wallNs() - deviceWall, int64_t{3} * 3600 * 1'000'000'000);
  // Both read the same system time.
  EXPECT_LT(std::chrono::abs(c.wallNow().time_since_epoch() - std::chrono::nanoseconds(d.wallNs())), 1s);
}
#endif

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
