/*
 * Pairs a steady reading, from ticks or boot time, with a wall reading for each clock and converts
 * both to the core's units.
 */
#include "awg/clock.h"

#include "sys/winapi.h"

#ifndef _WIN32
#include <time.h>
#endif

namespace tv::awg {

Time WindowsClock::now() const { return std::chrono::milliseconds(sys::getTickCount64()); }

int64_t WindowsClock::wallNs() const { return sys::systemTimeUnixNs(); }

#ifndef _WIN32
Time SystemClock::now() const {
  timespec ts{};
  // CLOCK_MONOTONIC would stand still during suspend, making sessions look younger than they are.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

int64_t SystemClock::wallNs() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
#endif

}  // namespace tv::awg
