// Invocations of a callback that have started and not yet finished, with a
// wait for none to be left.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tv::winipcfg {

class InvocationCounter {
 public:
  void add() {
    std::lock_guard lock(mu_);
    ++running_;
  }
  void done() {
    std::lock_guard lock(mu_);
    if (--running_ == 0) zero_.notify_all();
  }
  void waitZero() {
    std::unique_lock lock(mu_);
    zero_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable zero_;
  uint64_t running_ = 0;
};

}  // namespace tv::winipcfg
