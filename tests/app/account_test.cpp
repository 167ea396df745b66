// Sign-in, account refresh and settings against the real backend stand-in.
#include "app/flow_fixture.h"

namespace tv::app::test {
namespace {

using backend::test::kDemo;
using nlohmann::json;

// Reads the error out of an emitted state: null gives nullopt, and a missing text counts as empty.
std::optional<uiError> errorOf(const json& j) {
  if (j["error"].is_null()) return std::nullopt;
  return uiError{j["error"]["code"], j["error"].value("text", "")};
}

using AccountTest = FlowTest;

TEST_F(AccountTest, SignInSendsTheTrimmedUpperCaseCodeAndRefreshes) {
  make();
  app_->Login("  \ttavr-demo-2026 \n");
  auto done = page_.waitFor(0, [](const json& j) { return !j["me"].is_null(); });
  ASSERT_TRUE(done);
  auto states = page_.since(0);
  // One state for the start, one once the session exists, and one when the account and countries
  // have arrived. The sign-in therefore shows the user name before it knows the subscription.
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0]["busy"], true);
  EXPECT_EQ(states[0]["loggedIn"], false);
  EXPECT_EQ(states[1]["busy"], false);
  EXPECT_EQ(states[1]["loggedIn"], true);
  EXPECT_EQ(states[1]["userName"], "Demo foydalanuvchi");
  EXPECT_TRUE(states[1]["me"].is_null());
  const json& s = states[2];
  EXPECT_EQ(s["me"]["allowed"], true);
  EXPECT_EQ(s["me"]["subscription"]["planName"], "Standart");
  EXPECT_EQ(s["me"]["subscription"]["maxDevices"], 3);
  EXPECT_EQ(s["countries"].size(), 14u);
  EXPECT_EQ(s["selected"], "DE");  // the first usable country
  EXPECT_TRUE(s["error"].is_null());
  store::State st = stored();
  EXPECT_FALSE(st.Token.empty());
  EXPECT_EQ(st.UserName, "Demo foydalanuvchi");
  EXPECT_EQ(st.Country, "");  // a refresh does not choose for the store
  EXPECT_EQ(awaitRequests("POST /api/v1/auth", 1), 1);
}

TEST_F(AccountTest, SignInFailures) {
  struct Case {
    const char* name;
    const char* code;
    json faults;  // null: none
    const char* want;
    bool withText;
  } cases[] = {
      {"unknown code", "NOPE-NOPE-NOPE", nullptr, "bad_code", false},
      {"blocked account", "BLOK-DEMO-2026", nullptr, "blocked", true},
      {"no answer", kDemo, json{{"mode", "close"}, {"count", 1}}, "network", false},
      {"broken answer", kDemo, json{{"mode", "bad_json"}, {"count", 1}}, "bad_response", false},
      {"server error", kDemo, json{{"mode", "error500"}, {"count", 1}}, "generic", false},
  };
  // One App runs all the cases, so each also shows that the failure before it left sign-in usable.
  make();
  for (const auto& c : cases) {
    if (!c.faults.is_null()) faults(c.faults);
    // Taken before Login, so that the wait cannot be satisfied by a state from an earlier case.
    size_t from = page_.count();
    app_->Login(c.code);
    auto s = page_.waitFor(from, [](const json& j) { return j["busy"] == false; });
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ((*s)["loggedIn"], false) << c.name;
    auto e = errorOf(*s);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->Code, c.want) << c.name;
    if (c.withText) {
      EXPECT_FALSE(e->Text.empty()) << c.name;
    }
    // Two states per attempt: busy, then the failure.
    EXPECT_EQ(page_.count(), from + 2) << c.name;
    EXPECT_TRUE(stored().Token.empty()) << c.name;
  }
}

TEST_F(AccountTest, SecondSignInWhileTheFirstWaitsDoesNothing) {
  make();
  faults({{"delay_ms", 500}, {"count", 1}});
  app_->Login(kDemo);
  // The second Login must come while the first is still unanswered; the 500 ms delay holds that
  // window open.
  awaitFaultsTaken();
  ASSERT_EQ(page_.count(), 1u);
  app_->Login("PREM-DEMO-2026");
  EXPECT_EQ(page_.count(), 1u);  // nothing emitted
  ASSERT_TRUE(page_.waitFor(0, [](const json& j) { return !j["me"].is_null(); }));
  // The count and the user name together show that the second code neither reached the backend nor
  // replaced the first.
  EXPECT_EQ(awaitRequests("POST /api/v1/auth", 1), 1);
  EXPECT_EQ(state().UserName, "Demo foydalanuvchi");
}

TEST_F(AccountTest, SignInWhileSignedInReplacesTheSession) {
  make();
  signIn();
  // Copied before the second sign-in, which overwrites the stored token.
  std::string first = stored().Token;
  signIn("PREM-DEMO-2026");
  EXPECT_NE(stored().Token, first);
  EXPECT_EQ(stored().UserName, state().UserName);
  EXPECT_EQ(state().Me->Subscription->PlanName, "Premium");
}

TEST_F(AccountTest, RefreshWhileSignedOutDoesNothing) {
  make();
  // The probe runs the refresh on this thread, so by the next line it has returned and the counts
  // can be read without waiting.
  AppProbe::refresh(*app_, true);
  AppProbe::refresh(*app_, false);
  EXPECT_EQ(page_.count(), 0u);
  EXPECT_EQ(requests("GET /api/v1/me"), 0);
}

TEST_F(AccountTest, OverlappingRefreshIsDropped) {
  make();
  signIn();
  faults({{"delay_ms", 400}, {"count", 1}});
  size_t from = page_.count();
  app_->Refresh();
  awaitFaultsTaken();
  AppProbe::refresh(*app_, true);  // finds the first in flight and returns at once
  EXPECT_EQ(page_.count(), from);
  // Waits for the delayed first refresh to finish, so a second request would have had time to be
  // sent before the count is checked.
  awaitTasksEnded();
  ASSERT_TRUE(page_.waitFor(from, [](const json&) { return true; }));
  EXPECT_EQ(awaitRequests("GET /api/v1/me", 2), 2);  // sign-in's and the first refresh
}

TEST_F(AccountTest, RefreshAnsweredAfterSignOutIsDropped) {
  make();
  signIn();
  faults({{"delay_ms", 400}, {"count", 1}});
  app_->Refresh();
  awaitFaultsTaken();
  // Taken with the refresh already under way, so the first idle state after it is the sign-out's
  // own.
  size_t from = page_.count();
  app_->Logout();
  auto fresh = page_.waitFor(from, [](const json& j) { return j["busy"] == false; });
  ASSERT_TRUE(fresh);
  awaitTasksEnded();
  // Once the tasks have ended, the late answer has been handled; the sign-out's state must still
  // be the last one emitted.
  EXPECT_EQ(page_.last(), *fresh) << "the late refresh emitted";
  EXPECT_FALSE(state().Me);
  EXPECT_FALSE(state().Countries);
}

TEST_F(AccountTest, BackgroundRefreshWithoutNetworkChangesNothing) {
  make();
  signIn();
  // A copy from before the backend stops, to compare the kept country list with.
  uiState before = state();
  stopBackend();
  size_t from = page_.count();
  AppProbe::refresh(*app_, false);
  ASSERT_EQ(page_.count(), from + 1);  // the unchanged state is emitted
  uiState after = state();
  EXPECT_FALSE(after.Error);
  EXPECT_TRUE(after.LoggedIn);
  EXPECT_EQ(after.Countries, before.Countries);
  EXPECT_TRUE(after.Me);
  // The user's own refresh says so.
  AppProbe::refresh(*app_, true);
  ASSERT_TRUE(state().Error);
  EXPECT_EQ(state().Error->Code, "network");
  EXPECT_TRUE(state().LoggedIn);
}

TEST_F(AccountTest, ExpiredSessionSignsOutEvenInTheBackground) {
  // Each round builds its own App and signs in again, because the expiry ends the session.
  for (bool explicitRefresh : {false, true}) {
    SCOPED_TRACE(explicitRefresh);
    make();
    signIn();
    {
      // Values set by hand, to tell what sign-out clears (token, user name, country) from what it
      // keeps (language, kill switch).
      std::lock_guard lock(*store_);
      store_->S.Lang = "ru";
      store_->S.KillSwitch = false;
      store_->S.Country = "NL";
    }
    expireSession();
    AppProbe::refresh(*app_, explicitRefresh);
    uiState s = state();
    ASSERT_TRUE(s.Error);
    EXPECT_EQ(s.Error->Code, "session");
    EXPECT_FALSE(s.LoggedIn);
    EXPECT_EQ(s.UserName, "");
    EXPECT_FALSE(s.Me);
    EXPECT_FALSE(s.Countries);
    EXPECT_EQ(s.Selected, "DE");  // kept until the next refresh after sign-in
    store::State st = stored();
    EXPECT_EQ(st.Token, "");
    EXPECT_EQ(st.UserName, "");
    EXPECT_EQ(st.Country, "");
    EXPECT_EQ(st.Lang, "ru");
    EXPECT_EQ(st.KillSwitch, std::optional<bool>(false));
    app_->Shutdown();
    app_.reset();
    // Removed after the App is gone, so the next round does not start from this one's language and
    // kill switch.
    fs::remove(dir_ / "data" / "state.json");
  }
}

// The account's own reason becomes the error code, and its text goes into the error, while Me's
// message stays empty.
TEST_F(AccountTest, RefusedAccessShowsTheReasonOnlyWhenAsked) {
  struct Case {
    const char* code;
    const char* reason;
  } cases[] = {{"ESKI-DEMO-2026", "expired"}, {"OBUN-DEMO-2026", "no_subscription"}, {"LIMT-DEMO-2026", "quota"}};
  make();
  for (const auto& c : cases) {
    signIn(c.code);
    uiState s = state();
    ASSERT_TRUE(s.Me) << c.code;
    EXPECT_FALSE(s.Me->Allowed) << c.code;
    EXPECT_EQ(s.Me->Message, "") << c.code;
    ASSERT_TRUE(s.Error) << c.code;
    EXPECT_EQ(s.Error->Code, c.reason);
    EXPECT_FALSE(s.Error->Text.empty()) << c.code;
    // Clears the error that signing in set, so one found after the background refresh can only be
    // its doing.
    app_->Dismiss();
    AppProbe::refresh(*app_, false);
    EXPECT_FALSE(state().Error) << "a background refresh set the error for " << c.code;
  }
}

TEST_F(AccountTest, ExplicitRefreshClearsAnEarlierErrorBackgroundDoesNot) {
  make();
  signIn();
  for (bool explicitRefresh : {false, true}) {
    // Plants an error without any failure behind it, so whatever happens to it is the refresh's
    // work. The background round leaves it in place; the explicit one removes it.
    AppProbe::editState(*app_, [&](uiState& s) { s.Error = uiError{"network", ""}; });
    AppProbe::refresh(*app_, explicitRefresh);
    EXPECT_EQ(state().Error.has_value(), !explicitRefresh);
  }
}

// The selection moves but the stored choice does not: with XX stored, the page shows DE and the
// store still says XX.
TEST_F(AccountTest, UnusableStoredCountryMovesToTheFirstUsable) {
  struct Case {
    const char* code;
    const char* storedCountry;
    const char* want;
  } cases[] = {
      {kDemo, "US", "DE"},                // not in the plan
      {kDemo, "UZ", "DE"},                // no server
      {kDemo, "NL", "NL"},                // usable: kept
      {kDemo, "XX", "DE"},                // not in the list
      {"OBUN-DEMO-2026", "DE", ""},       // nothing usable
      {"PREM-DEMO-2026", "JP", "JP"},
  };
  for (const auto& c : cases) {
    {
      // Written before make(), so that the App starts with this country. Opening the stream
      // truncates the file, which also drops the token of the previous round, and the stream
      // closes at the end of the statement.
      std::ofstream(dir_ / "data" / "state.json") << R"({"country":")" << c.storedCountry << R"("})";
    }
    make();
    signIn(c.code);
    EXPECT_EQ(state().Selected, c.want) << c.code << " " << c.storedCountry;
    EXPECT_EQ(stored().Country, c.storedCountry);
    app_->Shutdown();
    app_.reset();
  }
}

// The cases build on one another: a refused code leaves the selection of the case before, so NL
// holds through US, UZ, the lower-case nl and the empty code until FI replaces it. The match is
// therefore exact in case.
TEST_F(AccountTest, SelectTakesOnlyUsableCountriesWhileOff) {
  make();
  signIn();
  struct Case {
    const char* code;
    const char* want;
  } cases[] = {{"NL", "NL"}, {"US", "NL"}, {"UZ", "NL"}, {"nl", "NL"}, {"", "NL"}, {"FI", "FI"}};
  for (const auto& c : cases) {
    size_t from = page_.count();
    app_->Select(c.code);
    EXPECT_EQ(page_.count(), from + 1) << c.code;  // emitted even when nothing matched
    EXPECT_EQ(state().Selected, c.want) << c.code;
    EXPECT_EQ(stored().Country, c.want) << c.code;
  }
  // DE is a usable country, so the status alone can refuse it here. Unlike a refused code while
  // off, this emits nothing.
  for (ConnStatus status : {ConnStatus::Connecting, ConnStatus::Waiting, ConnStatus::On}) {
    AppProbe::editState(*app_, [&](uiState& s) { s.Status = status; });
    size_t from = page_.count();
    app_->Select("DE");
    EXPECT_EQ(page_.count(), from) << statusText(status);
    EXPECT_EQ(state().Selected, "FI") << statusText(status);
  }
  // The status was set by hand with no connection behind it, so it is put back before the test
  // ends.
  AppProbe::editState(*app_, [&](uiState& s) { s.Status = ConnStatus::Off; });
}

TEST_F(AccountTest, SettingsAreStored) {
  make();
  // The language is stored as given, even when unknown or empty, and no state is emitted, while
  // the kill switch below emits one per change.
  for (const char* lang : {"en", "xx-not-a-language", ""}) {
    size_t from = page_.count();
    app_->SetLang(lang);
    EXPECT_EQ(page_.count(), from) << lang;
    EXPECT_EQ(state().Lang, lang);
    EXPECT_EQ(stored().Lang, lang);
  }
  for (bool on : {false, true}) {
    size_t from = page_.count();
    app_->SetKillSwitch(on);
    EXPECT_EQ(page_.count(), from + 1);
    EXPECT_EQ(page_.last()["killSwitch"], on);
    EXPECT_EQ(stored().KillSwitch, std::optional<bool>(on));
  }
  // A second Store on the same directory reads what reached the disk: true, the last value of the
  // loop above.
  auto reread = store::Store::Open((dir_ / "data").string());
  std::lock_guard lock(*reread);
  EXPECT_EQ(reread->S.KillSwitch, std::optional<bool>(true));
}

TEST_F(AccountTest, DismissClearsTheError) {
  make();
  app_->Login("NOPE-NOPE-NOPE");
  ASSERT_TRUE(page_.waitFor(0, [](const json& j) { return !j["error"].is_null(); }));
  // Taken once the error has been emitted, so the one state that follows is Dismiss's.
  size_t from = page_.count();
  app_->Dismiss();
  EXPECT_EQ(page_.count(), from + 1);
  EXPECT_TRUE(page_.last()["error"].is_null());
}

}  // namespace
}  // namespace tv::app::test
