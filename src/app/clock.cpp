#include "app/clock.h"

#include <vector>

namespace tv::app {

void SystemClock::waitUntil(TimePoint t, tunnel::Wakeup& wake) {
  // Measured on the steady clock, so a change of the wall clock neither
  // stretches nor cuts the wait.
  auto left = t - std::chrono::system_clock::now();
  if (left <= Duration::zero()) return;
  wake.waitUntil(std::chrono::steady_clock::now() + left);
}

ManualClock::TimePoint ManualClock::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

void ManualClock::waitUntil(TimePoint t, tunnel::Wakeup& wake) {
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

void ManualClock::advance(Duration d) {
  std::unique_lock lock(mu_);
  now_ += d;
  wakeAll(lock);
}

void ManualClock::set(TimePoint t) {
  std::unique_lock lock(mu_);
  now_ = t;
  wakeAll(lock);
}

void ManualClock::wakeAll(std::unique_lock<std::mutex>& lock) {
  std::vector<tunnel::Wakeup*> wake(sleepers_.begin(), sleepers_.end());
  // A sleeper leaves the set only after its wake-up, under our lock, so the
  // pointers stay valid while we hold it.
  for (auto* w : wake) w->raise();
  (void)lock;
}

void ManualClock::awaitSleepers(size_t n) {
  std::unique_lock lock(mu_);
  sleepersChanged_.wait(lock, [&] { return sleepers_.size() >= n; });
}

}  // namespace tv::app
