// The tunnel's failure queue, its count of completed handshakes, and the
// wake-up flag their readers sleep on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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

// Wake-ups to raise, held weakly: a watcher that went away is forgotten.
class WakeupList {
 public:
  void add(const std::shared_ptr<Wakeup>& w);
  // Raises every live one, none under this list's lock: a waiter's own lock
  // is never nested in ours.
  void raiseAll();

 private:
  std::mutex mu_;
  std::vector<std::weak_ptr<Wakeup>> list_;
};

// Counts the handshakes a running tunnel completed. notify() is called from
// the device's threads and returns at once.
class HandshakeCount {
 public:
  void notify();
  uint64_t count() const;
  // `w` is raised at every later handshake, and at once when one came before.
  void subscribe(const std::shared_ptr<Wakeup>& w);

 private:
  mutable std::mutex mu_;
  uint64_t count_ = 0;
  WakeupList subscribers_;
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
  WakeupList subscribers_;
};

}  // namespace tv::tunnel
