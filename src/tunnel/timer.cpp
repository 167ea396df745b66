/*
 * Gives each timer a thread that sleeps until the due time, runs the action once and sleeps again
 * until rearmed. Timer and thread share a core whose mutex guards the due time and the quit flag.
 * After each wake-up the loop looks at both afresh, so rearming and early wake-ups need no special
 * case.
 */
#include "tunnel/timer.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace tv::tunnel {
namespace {

// The timer's thread works on this core only, which it co-owns, so an action
// that destroys its own timer leaves the thread nothing freed to touch.
struct TimerCore {
  std::function<void()> action;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::chrono::steady_clock::time_point> due;
  bool quit = false;

  void run() {
    std::unique_lock lock(mu);
    while (!quit) {
      if (!due) {
        cv.wait(lock);
      } else if (std::chrono::steady_clock::now() < *due) {
        cv.wait_until(lock, *due);
      } else {
        // Cleared before the action runs, so a reset() from inside it is kept.
        due.reset();
        // Unlocked so that the action may reset, stop or destroy its own timer.
        lock.unlock();
        action();
        lock.lock();
      }
    }
  }
};

class ThreadTimer final : public Timer {
 public:
  explicit ThreadTimer(std::function<void()> action) : core_(std::make_shared<TimerCore>()) {
    core_->action = std::move(action);
    thread_ = std::thread([core = core_] { core->run(); });
  }

  ~ThreadTimer() override {
    {
      std::lock_guard lock(core_->mu);
      core_->quit = true;
    }
    core_->cv.notify_all();
    // A thread cannot join itself; once detached, it finds `quit` set when the action returns.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();  // the action is ending its own timer
    else
      thread_.join();
  }

  void reset(std::chrono::nanoseconds delay) override {
    {
      std::lock_guard lock(core_->mu);
      core_->due = std::chrono::steady_clock::now() + delay;
    }
    core_->cv.notify_all();
  }

  bool stop() override {
    std::lock_guard lock(core_->mu);
    // No wake-up needed: the thread wakes at the old time, finds nothing due and sleeps on.
    return std::exchange(core_->due, std::nullopt).has_value();
  }

 private:
  std::shared_ptr<TimerCore> core_;
  std::thread thread_;
};

class SystemTimers final : public TimerClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  std::unique_ptr<Timer> newTimer(std::function<void()> action) override {
    return std::make_unique<ThreadTimer>(std::move(action));
  }
};

}  // namespace

std::shared_ptr<TimerClock> systemTimers() {
  static auto clock = std::make_shared<SystemTimers>();
  return clock;
}

}  // namespace tv::tunnel
