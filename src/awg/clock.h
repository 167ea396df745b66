// Time as the protocol core sees it: a monotonic clock for timers and key
// ages and a wall clock for handshake timestamps and statistics. The device
// passes the system's; tests pass a manual one and move it by hand.
#pragma once

#include <chrono>
#include <cstdint>

#include "awg/messages.h"

namespace tv::awg {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time now() const = 0;
  virtual int64_t wallNs() const = 0;  // since 1970-01-01 UTC
};

// The monotonic time counts the time the machine was suspended, so that a
// session older than its limit is never used after a sleep of hours.

// Windows' clocks, read through the system seam: the tick count (which goes
// on during sleep) and the system time. On Linux the simulated Windows
// answers, so the device of the program sees a simulated sleep exactly as
// the controller does.
class WindowsClock : public Clock {
 public:
  Time now() const override;
  int64_t wallNs() const override;
};

#ifdef _WIN32
using SystemClock = WindowsClock;
#else
// The Linux host's own clocks (CLOCK_BOOTTIME and the real-time clock), for
// the devices of the Linux tools and test peers, which run without the
// simulated Windows.
class SystemClock : public Clock {
 public:
  Time now() const override;
  int64_t wallNs() const override;
};
#endif

}  // namespace tv::awg
