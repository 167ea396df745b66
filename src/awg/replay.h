// The receive side's sliding window of transport counters: every counter is
// accepted once, and counters too far behind the newest are refused.
#pragma once

#include <array>
#include <cstdint>

namespace tv::awg {

class ReplayWindow {
 public:
  static constexpr int kWords = 128;
  // Counters this far behind the newest one are still accepted once.
  static constexpr uint64_t kWindow = (kWords - 1) * 64;

  // Records the counter of an authenticated packet; false for a repeat or a
  // counter older than the window or at the reject limit.
  bool accept(uint64_t counter, uint64_t limit);

 private:
  uint64_t top_ = 0;  // newest counter + 1; 0 before the first
  std::array<uint64_t, kWords> bits_{};
};

}  // namespace tv::awg
