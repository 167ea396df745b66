// Time as the protocol core sees it: a monotonic clock for timers and key
// ages and a wall clock for handshake timestamps and statistics. The device
// passes the system's; tests pass a manual one and move it by hand.
#pragma once

#include <atomic>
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

class SystemClock : public Clock {
 public:
  Time now() const override;
  int64_t wallNs() const override;
};

class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t wallStartNs = 1700000000LL * 1000000000LL) : wall_(wallStartNs) {}
  Time now() const override { return Time(mono_.load()); }
  int64_t wallNs() const override { return wall_.load(); }
  void advance(Time d) {
    mono_ += d.count();
    wall_ += d.count();
  }

 private:
  std::atomic<int64_t> mono_{1000000000};
  std::atomic<int64_t> wall_;
};

}  // namespace tv::awg
