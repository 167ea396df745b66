#include "app/app.h"

#include <utility>

#include "app/monitor_rules.h"
#include "sys/log.h"

namespace tv::app {

void App::monitor(int64_t myGen) {
  std::shared_ptr<tunnel::Wakeup> wake;
  Clock::TimePoint started;
  {
    std::lock_guard lock(mu);
    if (gen != myGen) return;
    wake = monitorWake;
    // The tunnel's start, taken just before this task began, is the
    // ticker's origin: the first tick comes one second after it.
    started = connectedAt;
  }
  if (!wake) wake = std::make_shared<tunnel::Wakeup>();
  std::shared_ptr<tunnel::FailureQueue> failed = tun->Failed();
  if (failed) failed->subscribe(wake);
  // A completed handshake is read at once, so that "on" follows it within
  // moments; the ticker keeps everything else on its one-second beat.
  std::shared_ptr<tunnel::HandshakeCount> handshakes = tun->Handshakes();
  if (handshakes) handshakes->subscribe(wake);
  uint64_t handshakesSeen = 0;

  Clock::TimePoint lastRefresh = started;
  Clock::TimePoint nextTick = lastRefresh + kTick;
  // "no_handshake" was raised by this monitor since the status last became
  // "on"; a Dismiss clears the error, not this flag.
  bool warned = false;

  for (;;) {
    clock->waitUntil(nextTick, *wake);

    {
      std::lock_guard lock(mu);
      // A failure is taken only by the monitor of the current connection:
      // the queue may already be a later start's.
      if (gen != myGen) return;
      if (auto failure = failed ? failed->tryPop() : std::nullopt) {
        log::printf("tunnel failed: %v", *failure);
        stopTunnelLocked();
        state.Status = ConnStatus::Off;
        state.Since = 0;
        state.Error = uiError{"tunnel", failure->text()};
        emitLocked();
        return;
      }
    }

    uint64_t handshook = handshakes ? handshakes->count() : 0;
    bool newHandshake = std::exchange(handshakesSeen, handshook) != handshook;
    Clock::TimePoint now = clock->now();
    bool ticked = now >= nextTick;
    if (!ticked && !newHandshake) continue;  // woken early, and still current
    if (ticked) {
      // Like a ticker, missed ticks are not made up.
      nextTick += kTick;
      if (nextTick <= now) nextTick = now + kTick;
    }

    auto stats = tun->Stats();  // never under mu: the device may be slow
    {
      std::lock_guard lock(mu);
      if (gen != myGen || state.Status == ConnStatus::Off) return;
      now = clock->now();
      Clock::WallTime wallNow = clock->wallNow();
      if (stats) {
        state.Rx = static_cast<uint64_t>(stats->rx);
        state.Tx = static_cast<uint64_t>(stats->tx);
        bool hasHandshake = stats->lastHandshake != Clock::WallTime{};
        // The device gives the handshake in wall time.
        if (hasHandshake && handshakeFresh(stats->lastHandshake, wallNow)) {
          if (state.Status != ConnStatus::On) {
            state.Status = ConnStatus::On;
            state.Since = unixMillis(wallNow);
            if (warned) state.Error.reset();
            warned = false;
          }
        } else if (state.Status == ConnStatus::On && (!hasHandshake || handshakeStale(stats->lastHandshake, wallNow))) {
          state.Status = ConnStatus::Waiting;
        }
        // Unreadable statistics say nothing about the handshake: the
        // warning waits for a reading.
        if (state.Status == ConnStatus::Waiting && !warned && noHandshakeDue(connectedAt, now)) {
          state.Error = uiError{"no_handshake", ""};
          warned = true;
        }
      }
      emitLocked();
    }

    if (ticked && refreshDue(lastRefresh, now)) {
      lastRefresh = now;
      spawn([](const std::shared_ptr<App>& self) { self->refresh(false); });
    }
  }
}

}  // namespace tv::app
