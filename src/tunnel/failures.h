// The tunnel's failure queue and the wake-up flag its readers sleep on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sys/error.h"

namespace tv::tunnel {

// A flag that a waiter sleeps on and anyone may raise. Raising before the
// wait starts is not lost: the next wait returns at once.
class Wakeup {
 public:
  void raise();
  // Waits until raised or `deadline`; clears the flag; true when raised.
  bool waitUntil(std::chrono::steady_clock::time_point deadline);
  void wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool raised_ = false;
};

// Errors reported by a running tunnel, with fixed room. Offering never
// blocks: an error that finds the queue full is dropped.
class FailureQueue {
 public:
  explicit FailureQueue(size_t capacity) : capacity_(capacity) {}

  // False when the error was dropped.
  bool offer(Error err);
  std::optional<Error> tryPop();
  // Waits for an error; none once the queue is closed and empty.
  std::optional<Error> pop();
  // Ends waiting in pop(); later offers are dropped.
  void close();
  size_t size() const;

  // `w` is raised on every accepted error (and at once when one is waiting).
  void subscribe(const std::shared_ptr<Wakeup>& w);

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::deque<Error> errors_;
  std::vector<std::weak_ptr<Wakeup>> subscribers_;
};

}  // namespace tv::tunnel
