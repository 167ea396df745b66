#include "app/clock.h"

#include "sys/winapi.h"

namespace tv::app {

Clock::TimePoint SystemClock::now() const {
  return TimePoint(std::chrono::milliseconds(sys::getTickCount64()));
}

Clock::WallTime SystemClock::wallNow() const {
  return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::nanoseconds(sys::systemTimeUnixNs())));
}

void SystemClock::waitUntil(TimePoint t, tunnel::Wakeup& wake) {
  // A sleep of the machine during the wait only ends it early; the caller
  // then finds its deadline passed.
  auto left = t - now();
  if (left <= Duration::zero()) return;
  wake.waitUntil(std::chrono::steady_clock::now() + left);
}

}  // namespace tv::app
