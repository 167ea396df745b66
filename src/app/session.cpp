#include "app/app.h"

namespace tv::app {

void App::stopTunnelLocked() {
  ++gen;
  enqueueLocked([this] { tun->Stop(); });
  // The abandoned connection's monitor ends now rather than on its next
  // tick; it would change nothing on that tick either.
  if (monitorWake) monitorWake->raise();
}

void App::handleAPIErrorLocked(const tv::Error& err) {
  state.Error = toUIError(err);
  const api::Error* ae = api::AsError(err);
  if (!ae || !ae->SessionExpired()) return;
  // The backend no longer knows this session: sign out here too.
  ++session;
  stopTunnelLocked();
  state.Status = ConnStatus::Off;
  state.Since = 0;
  {
    std::lock_guard store(*st);
    (void)st->ClearSession();
  }
  state.LoggedIn = false;
  state.UserName.clear();
  state.Me.reset();
  state.Countries.reset();
}

}  // namespace tv::app
