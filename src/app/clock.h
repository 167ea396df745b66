// The controller's clock: the system's in the program, a manual one in tests
// so that timing rules run without real waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "tunnel/failures.h"

namespace tv::app {

class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using Duration = TimePoint::duration;

  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Sleeps until the clock reads `t` or later, or until `wake` is raised,
  // whichever comes first; callers look again at what woke them.
  virtual void waitUntil(TimePoint t, tunnel::Wakeup& wake) = 0;
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::system_clock::now(); }
  void waitUntil(TimePoint t, tunnel::Wakeup& wake) override;
};

// Moves only when told to; every move wakes all sleepers.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start) : now_(start) {}

  TimePoint now() const override;
  void waitUntil(TimePoint t, tunnel::Wakeup& wake) override;

  void advance(Duration d);
  void set(TimePoint t);
  // Blocks until at least `n` callers sleep in waitUntil.
  void awaitSleepers(size_t n);

 private:
  void wakeAll(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mu_;
  std::condition_variable sleepersChanged_;
  TimePoint now_;
  std::multiset<tunnel::Wakeup*> sleepers_;
};

// Unix time in milliseconds.
inline int64_t unixMillis(Clock::TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace tv::app
