#include <string_view>

#include "app/app.h"
#include "app/login.h"
#include "sys/text.h"

namespace tv::app {

std::string normaliseCode(std::string_view code) {
  std::string out(trimSpace(code));
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

void App::Login(const std::string& code) {
  std::string normalised = normaliseCode(code);
  {
    std::lock_guard lock(mu);
    // A sign-in (or sign-out) already waits for the backend.
    if (state.Busy) return;
    state.Busy = true;
    state.Error.reset();
    emitLocked();
  }
  spawn([normalised](const std::shared_ptr<App>& self) {
    auto auth = self->api->Auth(normalised);
    {
      std::lock_guard lock(self->mu);
      self->state.Busy = false;
      if (!auth) {
        auto err = toUIError(auth.error());
        // At sign-in an expired session can only mean an unknown code.
        if (err && err->Code == "session") err = uiError{"bad_code", ""};
        self->state.Error = std::move(err);
        self->emitLocked();
        return;
      }
      {
        std::lock_guard store(*self->st);
        self->st->S.Token = auth->Token;
        self->st->S.UserName = auth->UserName;
        (void)self->st->Save();  // the session still holds for this run
      }
      ++self->session;
      self->state.LoggedIn = true;
      self->state.UserName = auth->UserName;
      self->emitLocked();
    }
    self->refresh(true);
  });
}

void App::Refresh() {
  spawn([](const std::shared_ptr<App>& self) { self->refresh(true); });
}

}  // namespace tv::app
