// A tunnel whose behaviour the test scripts: starts succeed, fail or wait to
// be released; every statistics read shows more traffic than the last; the
// handshake time is whatever the test sets, and a completed handshake can
// be announced as the device does; failures go onto a real failure queue.
// Every start and stop is recorded in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tunnel/tunnel.h"

namespace tv::app::test {

class ScriptedTunnel final : public tunnel::Runner {
 public:
  static constexpr int64_t kRxStep = 1000;
  static constexpr int64_t kTxStep = 300;

  // ---- script ----
  void failNextStart(tv::Error e) {
    std::lock_guard lock(mu_);
    startFailure_ = std::move(e);
  }
  // Starts wait until released; so does the next stop alone.
  void holdStarts() { hold(holdStarts_); }
  void releaseStarts() { release(holdStarts_); }
  void holdNextStop() {
    std::lock_guard lock(mu_);
    holdNextStop_ = true;
    stopReleased_ = false;
  }
  void releaseStop() {
    {
      std::lock_guard lock(mu_);
      stopReleased_ = true;
    }
    cv_.notify_all();
  }
  // Calls of Failed wait until released one by one.
  void holdFailed() { hold(holdFailed_); }
  void releaseOneFailed() {
    {
      std::lock_guard lock(mu_);
      ++failedReleases_;
    }
    cv_.notify_all();
  }
  bool awaitFailedWaiting(size_t n, std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return failedWaiting_ >= n; });
  }
  void setHandshake(tunnel::TimePoint t) {
    std::lock_guard lock(mu_);
    handshake_ = t;
  }
  // A handshake completes at `t`: the statistics show it, and the start's
  // handshake count tells its watchers.
  void completeHandshake(tunnel::TimePoint t) {
    std::shared_ptr<tunnel::HandshakeCount> count;
    {
      std::lock_guard lock(mu_);
      handshake_ = t;
      count = handshakes_;
    }
    if (count) count->notify();
  }
  void failStats(bool on) {
    std::lock_guard lock(mu_);
    statsFail_ = on;
  }
  // Reports a failure of the running tunnel; false when the queue was full.
  bool reportFailure(const std::string& text) {
    std::shared_ptr<tunnel::FailureQueue> q;
    {
      std::lock_guard lock(mu_);
      q = queue_;
    }
    return q && q->offer(tv::Error(text));
  }

  // ---- what happened ----
  // "start", "start-failed", "stop-begin", "stop-end" in order.
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<tunnel::Config> configs() {
    std::lock_guard lock(mu_);
    return configs_;
  }
  bool running() {
    std::lock_guard lock(mu_);
    return running_;
  }
  std::vector<std::thread::id> stopThreads() {
    std::lock_guard lock(mu_);
    return stopThreads_;
  }
  size_t statsCalls() {
    std::lock_guard lock(mu_);
    return statsCalls_;
  }
  bool awaitStatsCalls(size_t n, std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return statsCalls_ >= n; });
  }
  // Bounded waits for `n` events, or for a held start or stop to wait.
  bool awaitEvents(size_t n, std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return events_.size() >= n; });
  }
  bool awaitStartWaiting(std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return startWaiting_; });
  }
  bool awaitStopWaiting(std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return stopWaiting_; });
  }

  // ---- tunnel::Runner ----
  Status Start(const tunnel::Config& c) override {
    std::unique_lock lock(mu_);
    configs_.push_back(c);
    startWaiting_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !holdStarts_; });
    startWaiting_ = false;
    if (startFailure_) {
      tv::Error e = std::move(*startFailure_);
      startFailure_.reset();
      events_.push_back("start-failed");
      cv_.notify_all();
      return fail(std::move(e));
    }
    running_ = true;
    rx_ = tx_ = 0;
    queue_ = std::make_shared<tunnel::FailureQueue>(tunnel::Tunnel::kFailureRoom);
    handshakes_ = std::make_shared<tunnel::HandshakeCount>();
    events_.push_back("start");
    cv_.notify_all();
    return {};
  }

  void Stop() override {
    std::unique_lock lock(mu_);
    events_.push_back("stop-begin");
    stopThreads_.push_back(std::this_thread::get_id());
    if (holdNextStop_) {
      holdNextStop_ = false;
      stopWaiting_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return stopReleased_; });
      stopWaiting_ = false;
    }
    running_ = false;
    events_.push_back("stop-end");
    cv_.notify_all();
  }

  std::shared_ptr<tunnel::FailureQueue> Failed() override {
    std::unique_lock lock(mu_);
    if (holdFailed_) {
      ++failedWaiting_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return failedReleases_ > 0; });
      --failedReleases_;
      --failedWaiting_;
    }
    return queue_;
  }

  std::shared_ptr<tunnel::HandshakeCount> Handshakes() override {
    std::lock_guard lock(mu_);
    return handshakes_;
  }

  Result<tunnel::TrafficStats> Stats() override {
    std::lock_guard lock(mu_);
    ++statsCalls_;
    cv_.notify_all();
    if (!running_ || statsFail_) return fail("not running");
    rx_ += kRxStep;
    tx_ += kTxStep;
    return tunnel::TrafficStats{rx_, tx_, handshake_};
  }

 private:
  void hold(bool& flag) {
    std::lock_guard lock(mu_);
    flag = true;
  }
  void release(bool& flag) {
    {
      std::lock_guard lock(mu_);
      flag = false;
    }
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<tv::Error> startFailure_;
  bool holdStarts_ = false, holdNextStop_ = false, stopReleased_ = false, holdFailed_ = false;
  size_t failedWaiting_ = 0, failedReleases_ = 0;
  bool startWaiting_ = false, stopWaiting_ = false;
  bool statsFail_ = false;
  bool running_ = false;
  int64_t rx_ = 0, tx_ = 0;
  size_t statsCalls_ = 0;
  tunnel::TimePoint handshake_{};
  std::shared_ptr<tunnel::FailureQueue> queue_;
  std::shared_ptr<tunnel::HandshakeCount> handshakes_;
  std::vector<std::string> events_;
  std::vector<tunnel::Config> configs_;
  std::vector<std::thread::id> stopThreads_;
};

}  // namespace tv::app::test
