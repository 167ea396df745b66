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
  cv_.wait_until(lock, deadline, [&] { return raised_; });
  bool was = raised_;
  raised_ = false;
  return was;
}

void Wakeup::wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return raised_; });
  raised_ = false;
}

bool FailureQueue::offer(Error err) {
  std::vector<std::shared_ptr<Wakeup>> wake;
  {
    std::lock_guard lock(mu_);
    if (closed_ || errors_.size() >= capacity_) return false;
    errors_.push_back(std::move(err));
    for (auto& weak : subscribers_)
      if (auto w = weak.lock()) wake.push_back(std::move(w));
  }
  cv_.notify_all();
  // Raised outside our lock: a waiter's own lock is never nested in ours.
  for (auto& w : wake) w->raise();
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
  bool pending;
  {
    std::lock_guard lock(mu_);
    std::erase_if(subscribers_, [](const std::weak_ptr<Wakeup>& x) { return x.expired(); });
    subscribers_.push_back(w);
    pending = !errors_.empty();
  }
  if (pending) w->raise();
}

}  // namespace tv::tunnel
