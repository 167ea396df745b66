// The tests' view of the controller's insides. Every reading and change of
// the guarded state takes the controller's lock, as its own code does.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>

#include "app/app.h"

namespace tv::app {

struct AppProbe {
  // ---- state ----
  // What the page would be shown now (nowMs and killSwitchPending filled in).
  static uiState snapshot(App& a) {
    std::lock_guard lock(a.mu);
    return a.snapshotLocked();
  }
  // The state as held, without the snapshot's additions.
  static uiState state(App& a) {
    std::lock_guard lock(a.mu);
    return a.state;
  }
  // Changes the state under the lock, without emitting.
  static void editState(App& a, const std::function<void(uiState&)>& change) {
    std::lock_guard lock(a.mu);
    change(a.state);
  }
  static bool ksActive(App& a) {
    std::lock_guard lock(a.mu);
    return a.ksActive;
  }
  static void setKsActive(App& a, bool on) {
    std::lock_guard lock(a.mu);
    a.ksActive = on;
  }
  // What wakes the current connection's monitor; null before a connect.
  static std::shared_ptr<tunnel::Wakeup> monitorWake(App& a) {
    std::lock_guard lock(a.mu);
    return a.monitorWake;
  }
  static Clock::TimePoint connectedAt(App& a) {
    std::lock_guard lock(a.mu);
    return a.connectedAt;
  }
  static int64_t gen(App& a) {
    std::lock_guard lock(a.mu);
    return a.gen;
  }
  static bool refreshing(App& a) {
    std::lock_guard lock(a.mu);
    return a.refreshing;
  }
  // Hands the current state to the page.
  static void emit(App& a) {
    std::lock_guard lock(a.mu);
    a.emitLocked();
  }

  // ---- collaborators ----
  static const std::shared_ptr<store::Store>& store(App& a) { return a.st; }
  static const std::shared_ptr<api::Client>& api(App& a) { return a.api; }

  // ---- work ----
  // The account refresh, run on the calling thread.
  static void refresh(App& a, bool explicitRefresh) { a.refresh(explicitRefresh); }
  static constexpr size_t kOpsRoom = App::kOpsRoom;
  static void enqueue(App& a, std::function<void()> op) {
    std::lock_guard lock(a.mu);
    a.enqueueLocked(std::move(op));
  }

  // ---- the worker and the background tasks ----
  // A wait for the App's worker to return; usable after the App has gone.
  static std::function<void()> workerEnded(App& a) {
    auto q = a.queue_;
    return [q] {
      std::unique_lock lock(q->mu);
      q->ready.wait(lock, [&] { return q->workerDone; });
    };
  }
  // Background tasks started so far.
  static uint64_t tasksStarted(App& a) {
    std::lock_guard lock(a.tasks_->mu);
    return a.tasks_->started;
  }
  static size_t tasksRunning(App& a) {
    std::lock_guard lock(a.tasks_->mu);
    return a.tasks_->running;
  }
  // Waits until at most `n` background tasks run.
  static void awaitRunning(App& a, size_t n) {
    std::unique_lock lock(a.tasks_->mu);
    a.tasks_->changed.wait(lock, [&] { return a.tasks_->running <= n; });
  }
  // Waits until no background task runs.
  static void awaitNoTasks(App& a) { awaitRunning(a, 0); }
};

// Failure messages name the status rather than its number.
inline void PrintTo(ConnStatus s, std::ostream* os) { *os << statusText(s); }

}  // namespace tv::app
