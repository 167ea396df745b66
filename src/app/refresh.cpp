#include <optional>

#include "app/app.h"
#include "app/country.h"

namespace tv::app {

std::string pickCountry(const std::vector<api::Country>& countries, const std::string& current) {
  for (const auto& c : countries)
    if (c.Code == current && usable(c)) return current;
  for (const auto& c : countries)
    if (usable(c)) return c.Code;
  return {};
}

namespace {

uiMe accountView(const api::Me& me, bool explicitRefresh, std::optional<uiError>& error) {
  uiMe view;
  view.Allowed = me.Access.Allowed;
  view.Message = me.Access.Message;
  if (!me.Access.Allowed && !me.Access.Reason.empty()) {
    // The page shows a refusal with a reason through its own text.
    view.Message.clear();
    if (explicitRefresh) error = uiError{me.Access.Reason, me.Access.Message};
  } else if (explicitRefresh) {
    error.reset();
  }
  if (me.Subscription) {
    const auto& s = *me.Subscription;
    view.Subscription = uiSub{s.PlanName, s.EndsAt, s.QuotaBytes, s.UsedBytes, s.MaxDevices};
  }
  return view;
}

}  // namespace

void App::refresh(bool explicitRefresh) {
  uint64_t mySession;
  {
    std::lock_guard lock(mu);
    // One refresh at a time per session; a second one is dropped, not queued.
    if ((refreshing && refreshSession == session) || !state.LoggedIn) return;
    refreshing = true;
    refreshSession = mySession = session;
  }

  std::optional<tv::Error> failure;
  Result<api::Me> me = api->Me();
  Result<std::vector<api::Country>> servers = fail("not asked");
  if (!me) failure = me.error();
  else {
    servers = api->Servers();
    if (!servers) failure = servers.error();
  }

  std::lock_guard lock(mu);
  if (refreshSession == mySession) refreshing = false;
  // Signed out (and maybe in again) meanwhile: these answers belong to a
  // session that is gone, and an expiry of it is no news.
  if (session != mySession || !state.LoggedIn) return;
  if (failure) {
    const api::Error* ae = api::AsError(*failure);
    // A background refresh without network keeps what the page shows.
    bool offline = ae && ae->Status == 0;
    if (explicitRefresh || !offline) handleAPIErrorLocked(*failure);
    emitLocked();
    return;
  }

  state.Me = accountView(*me, explicitRefresh, state.Error);
  if (!me->User.Name.empty()) state.UserName = me->User.Name;
  auto list = std::make_shared<const std::vector<api::Country>>(std::move(*servers));
  state.Selected = pickCountry(*list, state.Selected);
  state.Countries = std::move(list);
  emitLocked();
}

}  // namespace tv::app
