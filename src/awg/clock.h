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
// session older than its limit is never used after a sleep of hours: Linux
// CLOCK_BOOTTIME, Windows GetTickCount64.
class SystemClock : public Clock {
 public:
  Time now() const override;
  int64_t wallNs() const override;
};

}  // namespace tv::awg
