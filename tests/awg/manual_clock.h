// The device's clock moved by hand: both the monotonic and the wall time
// advance together, as they do across a suspend.
#pragma once

#include <atomic>

#include "awg/clock.h"

namespace tv::awg {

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
