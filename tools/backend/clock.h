// Wall-clock time that tests can move forward through the administration
// endpoint, so that session lifetimes, subscription ends and the sign-in
// throttle can be seen to pass without waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tv::backend {

class Clock {
 public:
  int64_t nowMs() const {
    auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return real.count() + offsetMs_.load(std::memory_order_relaxed);
  }
  // Returns the total offset after the move.
  int64_t advance(int64_t ms) { return offsetMs_.fetch_add(ms, std::memory_order_relaxed) + ms; }
  int64_t offsetMs() const { return offsetMs_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> offsetMs_{0};
};

}  // namespace tv::backend
