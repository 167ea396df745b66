// The tests' view of the controller's insides: its worker and its
// background tasks.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "app/app.h"

namespace tv::app {

struct AppProbe {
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
  // Waits until Shutdown has begun: no task starts from then on.
  static void awaitClosed(App& a) {
    std::unique_lock lock(a.tasks_->mu);
    a.tasks_->changed.wait(lock, [&] { return a.tasks_->closed; });
  }
  // Waits until no background task runs.
  static void awaitNoTasks(App& a) {
    std::unique_lock lock(a.tasks_->mu);
    a.tasks_->changed.wait(lock, [&] { return a.tasks_->running == 0; });
  }
};

}  // namespace tv::app
