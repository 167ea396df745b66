/*
 * Takes a connection from Off to Waiting and back to Off. Connect checks and changes the state
 * under mu, then leaves the slow work to doConnect on the worker: keys, backend request, tunnel
 * start. The two are tied by gen: doConnect carries the number it was queued with and gives up
 * once a later connect or stop has raised it. Since mu is not held over the request or the start,
 * gen is checked again after them.
 */
#include <optional>

#include "app/app.h"
#include "app/device_name.h"
#include "sys/log.h"

namespace tv::app {

namespace {

tunnel::Config configFor(const std::string& privateKey, const api::ConnectInfo& ci, bool killSwitch) {
  tunnel::Config c;
  c.PrivateKey = privateKey;
  c.Address = ci.Device.Address;
  c.DNS = {ci.Server.DNS};
  c.MTU = ci.Server.MTU;
  c.ServerKey = ci.Server.PublicKey;
  c.Endpoint = ci.Server.Endpoint;
  if (const auto& o = ci.Server.Obfuscation)
    c.Obfuscation = tunnel::Obfuscation{o->Jc, o->Jmin, o->Jmax, o->S1, o->S2, o->H1, o->H2, o->H3, o->H4};
  c.KillSwitch = killSwitch;
  return c;
}

}  // namespace

void App::Connect() {
  std::lock_guard lock(mu);
  if (state.Status != ConnStatus::Off || state.Busy || !state.LoggedIn) return;
  if (state.Selected.empty()) {
    state.Error = uiError{"no_country", ""};
    emitLocked();
    return;
  }
  int64_t myGen = ++gen;
  // Copied along with the country, so a setting changed while the work is queued or running does
  // not reach this connect.
  bool killSwitch = state.KillSwitch;
  state.Status = ConnStatus::Connecting;
  state.Error.reset();
  state.Rx = state.Tx = 0;
  state.Since = 0;
  emitLocked();
  enqueueLocked([this, myGen, country = state.Selected, killSwitch] { doConnect(myGen, country, killSwitch); });
}

void App::doConnect(int64_t myGen, const std::string& country, bool killSwitch) {
  {
    std::lock_guard lock(mu);
    if (gen != myGen) return;  // abandoned before it began: no backend call
  }

  std::optional<tv::Error> failure;
  std::string privateKey, publicKey;
  {
    // The keys are copied out so that the store is not locked during the request.
    std::lock_guard store(*st);
    if (auto k = st->EnsureKeys(); !k) failure = k.error();
    privateKey = st->S.PrivateKey;
    publicKey = st->S.PublicKey;
  }
  if (!failure) {
    auto ci = api->Connect(country, publicKey, deviceName());
    if (!ci) {
      failure = ci.error();
    } else {
      {
        std::lock_guard lock(mu);
        // Abandoned during the request: the answer is dropped unused.
        if (gen != myGen) return;
      }
      {
        std::lock_guard store(*st);
        // Saved before the tunnel starts, so that Logout can delete the device even if the start
        // fails.
        st->S.DeviceID = ci->Device.ID;
        (void)st->Save();
      }
      if (auto s = tun->Start(configFor(privateKey, *ci, killSwitch)); !s) failure = s.error();
    }
  }

  std::lock_guard lock(mu);
  // Abandoned while starting: the stop queued by the abandoning step runs
  // next on this worker and takes the tunnel down again.
  if (gen != myGen) return;
  if (failure) {
    log::printf("connect: %v", *failure);
    state.Status = ConnStatus::Off;
    handleAPIErrorLocked(*failure);
    emitLocked();
    return;
  }
  // The value this tunnel was started with; state.KillSwitch may have changed since.
  ksActive = killSwitch;
  connectedAt = clock->now();
  state.Status = ConnStatus::Waiting;
  state.Since = unixMillis(clock->wallNow());
  // Each connection gets its own wakeup, so raising an old one cannot wake this monitor. It and
  // connectedAt must be set before mu is released, as the monitor reads both under it.
  monitorWake = std::make_shared<tunnel::Wakeup>();
  emitLocked();
  spawn([myGen](const std::shared_ptr<App>& self) { self->monitor(myGen); });
}

void App::Disconnect() {
  std::lock_guard lock(mu);
  if (state.Status == ConnStatus::Off) return;
  // Also raises gen, which makes a doConnect still under way drop its result.
  stopTunnelLocked();
  state.Status = ConnStatus::Off;
  state.Since = 0;
  state.Error.reset();
  emitLocked();
}

}  // namespace tv::app
