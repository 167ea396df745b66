// The controller's clock. Schedules and durations run on a monotonic clock
// that also counts time the machine was suspended, so that neither a sleep
// nor a change of the wall clock stretches or freezes the monitor; the wall
// clock is read only for what the page shows and for the device's handshake
// times, which are wall times. The program uses the system's; tests pass a
// manual one.
#pragma once

#include <chrono>
#include <cstdint>

#include "tunnel/failures.h"

namespace tv::app {

// The monotonic time line: milliseconds since an unspecified start.
struct Monotonic {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<Monotonic>;
  static constexpr bool is_steady = true;
};

class Clock {
 public:
  using TimePoint = Monotonic::time_point;
  using Duration = Monotonic::duration;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual WallTime wallNow() const = 0;
  // Sleeps until now() reads `t` or later, or until `wake` is raised,
  // whichever comes first; callers look again at what woke them.
  virtual void waitUntil(TimePoint t, tunnel::Wakeup& wake) = 0;
};

// Windows' tick count, which goes on while the machine sleeps, and its
// system time (Linux: the simulated Windows' clocks over the host's).
class SystemClock final : public Clock {
 public:
  TimePoint now() const override;
  WallTime wallNow() const override;
  void waitUntil(TimePoint t, tunnel::Wakeup& wake) override;
};

// Unix time in milliseconds.
inline int64_t unixMillis(Clock::WallTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace tv::app
