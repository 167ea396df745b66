// One-shot timers and the clock they run on: the system's in the program, a
// manual one in tests, so that debounce rules run without real waiting.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tv::tunnel {

class Timer {
 public:
  // Destroying a timer stops it and waits for a running action, unless the
  // action itself is what destroys it.
  virtual ~Timer() = default;
  // Arms the timer to fire once after `delay`, replacing an earlier arming.
  virtual void reset(std::chrono::nanoseconds delay) = 0;
  // Disarms it; true when it was armed.
  virtual bool stop() = 0;
};

class TimerClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~TimerClock() = default;
  virtual TimePoint now() const = 0;
  // A stopped timer whose action runs on a thread of the clock's.
  virtual std::unique_ptr<Timer> newTimer(std::function<void()> action) = 0;
};

// Monotonic time; each timer has its own thread while it exists.
std::shared_ptr<TimerClock> systemTimers();

}  // namespace tv::tunnel
