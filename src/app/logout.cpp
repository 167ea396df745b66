#include <future>

#include "app/app.h"
#include "sys/log.h"

namespace tv::app {

void App::Logout() {
  {
    std::lock_guard lock(mu);
    if (state.Busy) return;
    stopTunnelLocked();
    state.Status = ConnStatus::Off;
    state.Since = 0;
    state.Busy = true;
    emitLocked();
  }
  // In parallel with the worker's tunnel stop.
  spawn([](const std::shared_ptr<App>& self) {
    int64_t deviceID = 0;
    {
      std::lock_guard store(*self->st);
      deviceID = self->st->S.DeviceID;
    }
    if (deviceID > 0) {
      if (auto r = self->api->DeleteDevice(deviceID); !r) log::printf("delete device: %v", r.error());
    }
    (void)self->api->Logout();  // the local sign-out goes on regardless
    {
      std::lock_guard store(*self->st);
      (void)self->st->ClearSession();
    }
    std::lock_guard lock(self->mu);
    ++self->session;
    uiState fresh;
    fresh.Lang = self->state.Lang;
    fresh.KillSwitch = self->state.KillSwitch;
    self->state = std::move(fresh);
    self->emitLocked();
  });
}

void App::Shutdown() {
  // One bound for the whole: the tunnel stop and the background tasks share it.
  const auto deadline = std::chrono::steady_clock::now() + shutdownWait;
  // Shared with the signalling operation, which may run after we gave up.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> signalled = done->get_future();
  {
    std::lock_guard lock(mu);
    stopTunnelLocked();
    state.Status = ConnStatus::Off;
    state.Since = 0;
    // The window is gone: nothing is shown any more and no task starts.
    closed = true;
    {
      std::lock_guard tasks(tasks_->mu);
      tasks_->closed = true;
      tasks_->changed.notify_all();
    }
    // The worker runs operations in order: the signal means that the stop,
    // and any connect work queued before it, has finished.
    enqueueLocked([done] { done->set_value(); });
  }
  // No answer can be used any more: requests in flight end now rather than
  // at their time-out, so a backend that holds its answers delays nothing
  // (connect work before the stop, sign-in, refreshes, sign-out).
  api->CancelAll();
  if (signalled.wait_until(deadline) != std::future_status::ready) {
    log::printf("shutdown: timed out waiting for tunnel stop");
    // The tunnel's own lock orders this against the stop still on the worker.
    tun->Stop();
  }
  // Sign-in, refreshes and sign-out end once their cancelled requests
  // return; the monitor was woken by the stop above.
  if (!awaitTasks(deadline))
    log::printf("shutdown: timed out waiting for background tasks");
  // Whatever still runs can no longer emit (closed); the page's target is
  // let go only now, so that nothing of it is touched after we return.
  Push released;
  {
    std::lock_guard lock(mu);
    released = std::move(push);
    push = nullptr;
  }
}

}  // namespace tv::app
