#include "app/app.h"
#include "app/country.h"

namespace tv::app {

// A failed save of a setting is ignored: the setting holds for this run.

void App::Select(const std::string& code) {
  std::lock_guard lock(mu);
  // The country cannot change while connecting or connected.
  if (state.Status != ConnStatus::Off) return;
  if (state.Countries) {
    for (const auto& c : *state.Countries) {
      if (c.Code != code || !usable(c)) continue;
      state.Selected = code;
      std::lock_guard store(*st);
      st->S.Country = code;
      (void)st->Save();
    }
  }
  emitLocked();
}

void App::SetLang(const std::string& lang) {
  // No emission: the page has already switched its texts.
  std::lock_guard lock(mu);
  state.Lang = lang;
  std::lock_guard store(*st);
  st->S.Lang = lang;
  (void)st->Save();
}

void App::SetKillSwitch(bool on) {
  // A running tunnel keeps its rules; the setting counts from the next
  // connect, and killSwitchPending shows the difference meanwhile.
  std::lock_guard lock(mu);
  state.KillSwitch = on;
  {
    std::lock_guard store(*st);
    st->S.KillSwitch = on;
    (void)st->Save();
  }
  emitLocked();
}

void App::Dismiss() {
  std::lock_guard lock(mu);
  state.Error.reset();
  emitLocked();
}

}  // namespace tv::app
