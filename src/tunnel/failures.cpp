/*
 * Lets threads sleep until a handshake or an error arrives. HandshakeCount and FailureQueue change
 * their state under their own mutex and raise the subscribed Wakeups after releasing it. Several
 * raises before a wait merge into one, so a woken thread must read the count again or empty the
 * queue. Subscribers are held weakly, so whoever subscribes must keep the shared_ptr.
 */
#include "tunnel/failures.h"

namespace tv::tunnel {

void Wakeup::raise() {
  {
    std::lock_guard lock(mu_);
    raised_ = true;
  }
  cv_.notify_all();
}

bool Wakeup::waitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  // Returns at once when the flag was raised before the wait began, so an early raise is not lost.
  cv_.wait_until(lock, deadline, [&] { return raised_; });
  bool was = raised_;
  // The raise is used up here: of two threads waiting on one Wakeup, only one sees it.
  raised_ = false;
  return was;
}

void Wakeup::wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return raised_; });
  raised_ = false;
}

void WakeupList::add(const std::shared_ptr<Wakeup>& w) {
  std::lock_guard lock(mu_);
  std::erase_if(list_, [](const std::weak_ptr<Wakeup>& x) { return x.expired(); });
  list_.push_back(w);
}

void WakeupList::raiseAll() {
  // Strong references are gathered under the lock and raised outside it, so no Wakeup's mutex is
  // taken while the list is locked.
  std::vector<std::shared_ptr<Wakeup>> wake;
  {
    std::lock_guard lock(mu_);
    for (auto& weak : list_)
      if (auto w = weak.lock()) wake.push_back(std::move(w));
  }
  for (auto& w : wake) w->raise();
}

void HandshakeCount::notify() {
  {
    std::lock_guard lock(mu_);
    ++count_;
  }
  subscribers_.raiseAll();
}

uint64_t HandshakeCount::count() const {
  std::lock_guard lock(mu_);
  return count_;
}

void HandshakeCount::subscribe(const std::shared_ptr<Wakeup>& w) {
  // Added before the count is read: a handshake in between raises it
  // either way.
  subscribers_.add(w);
  if (count() > 0) w->raise();
}

bool FailureQueue::offer(Error err) {
  {
    std::lock_guard lock(mu_);
    // When full, the new error is dropped and the older ones stay.
    if (closed_ || errors_.size() >= capacity_) return false;
    errors_.push_back(std::move(err));
  }
  cv_.notify_all();
  subscribers_.raiseAll();
  return true;
}

std::optional<Error> FailureQueue::tryPop() {
  std::lock_guard lock(mu_);
  if (errors_.empty()) return std::nullopt;
  Error e = std::move(errors_.front());
  errors_.pop_front();
  return e;
}

std::optional<Error> FailureQueue::pop() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !errors_.empty(); });
  // Errors queued before close are still handed out; an empty result means closed and drained.
  if (errors_.empty()) return std::nullopt;
  Error e = std::move(errors_.front());
  errors_.pop_front();
  return e;
}

void FailureQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

size_t FailureQueue::size() const {
  std::lock_guard lock(mu_);
  return errors_.size();
}

void FailureQueue::subscribe(const std::shared_ptr<Wakeup>& w) {
  // Added before the queue is looked at: an error offered in between
  // raises it either way.
  subscribers_.add(w);
  if (size() > 0) w->raise();
}

}  // namespace tv::tunnel
