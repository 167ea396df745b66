// A clock for tests that moves only when told to; every move wakes all
// sleepers. The wall clock moves with it, and may also be set on its own, as
// a user setting the system time would.
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "app/clock.h"

namespace tv::app {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime wallStart) : wall_(wallStart) {}

  TimePoint now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  WallTime wallNow() const override {
    std::lock_guard lock(mu_);
    return wall_;
  }

  void waitUntil(TimePoint t, tunnel::Wakeup& wake) override {
    std::unique_lock lock(mu_);
    if (now_ >= t) return;
    auto it = sleepers_.insert(&wake);
    sleepersChanged_.notify_all();
    lock.unlock();
    wake.wait();
    lock.lock();
    sleepers_.erase(it);
    sleepersChanged_.notify_all();
  }

  void advance(Duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
    wall_ += std::chrono::duration_cast<WallTime::duration>(d);
    wakeAll();
  }
  // Sets the wall clock alone; monotonic time does not move.
  void setWall(WallTime t) {
    std::lock_guard lock(mu_);
    wall_ = t;
    wakeAll();
  }
  // Blocks until at least `n` callers sleep in waitUntil.
  void awaitSleepers(size_t n) {
    std::unique_lock lock(mu_);
    sleepersChanged_.wait(lock, [&] { return sleepers_.size() >= n; });
  }
  // Blocks until the caller waking by `wake` sleeps in waitUntil.
  void awaitSleeping(const tunnel::Wakeup* wake) {
    std::unique_lock lock(mu_);
    sleepersChanged_.wait(lock, [&] { return sleepers_.count(const_cast<tunnel::Wakeup*>(wake)) > 0; });
  }

 private:
  // A sleeper leaves the set only after its wake-up, under our lock, so the
  // pointers stay valid while we hold it.
  void wakeAll() {
    for (auto* w : sleepers_) w->raise();
  }

  mutable std::mutex mu_;
  std::condition_variable sleepersChanged_;
  TimePoint now_{std::chrono::seconds(1000)};
  WallTime wall_;
  std::multiset<tunnel::Wakeup*> sleepers_;
};

}  // namespace tv::app
