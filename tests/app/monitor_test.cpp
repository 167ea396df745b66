// The per-connection monitor: ticks on the manual clock, statistics from
// the scripted tunnel, background refreshes against the backend stand-in.
#include "app/flow_fixture.h"
#include "app/monitor_rules.h"

namespace tv::app::test {
namespace {

using nlohmann::json;
using MonitorTest = FlowTest;

std::string errorCode(const uiState& s) { return s.Error ? s.Error->Code : ""; }

TEST_F(MonitorTest, EveryTickEmitsTheGrowingTraffic) {
  make();
  signIn();
  connect();
  for (int i = 1; i <= 3; ++i) {
    size_t from = page_.count();
    tick();
    ASSERT_EQ(page_.count(), from + 1);
    json s = page_.last();
    EXPECT_EQ(s["rx"], i * ScriptedTunnel::kRxStep);
    EXPECT_EQ(s["tx"], i * ScriptedTunnel::kTxStep);
    EXPECT_EQ(s["nowMs"], unixMillis(clock_->now()));
    EXPECT_EQ(s["status"], "waiting");
  }
}

TEST_F(MonitorTest, UnreadableStatisticsChangeNothingButStillEmit) {
  make();
  signIn();
  connect();
  tick();
  tun_->failStats(true);
  uiState before = state();
  size_t from = page_.count();
  tick();
  ASSERT_EQ(page_.count(), from + 1);
  uiState after = state();
  EXPECT_EQ(after.Rx, before.Rx);
  EXPECT_EQ(after.Status, "waiting");
  EXPECT_FALSE(after.Error);
}

TEST_F(MonitorTest, NoHandshakeAfterExactlyFifteenSecondsIsNotYetAnError) {
  make();
  signIn();
  connect();
  tickTo(15s);
  EXPECT_FALSE(state().Error);
  tick();  // the next tick, 16 s after the start
  EXPECT_EQ(errorCode(state()), "no_handshake");
  EXPECT_EQ(state().Status, "waiting");
  // Raised once: dismissing it does not bring it back while still waiting.
  app_->Dismiss();
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_FALSE(state().Error);
}

TEST_F(MonitorTest, HandshakeTurnsOnAndGoesStaleAfterMoreThan180Seconds) {
  make();
  signIn();
  connect();
  tickTo(9s);
  Clock::TimePoint hs = connectedAt_ + 10s;
  tun_->setHandshake(hs);
  tick();
  uiState s = state();
  EXPECT_EQ(s.Status, "on");
  EXPECT_EQ(s.Since, unixMillis(hs));
  EXPECT_FALSE(s.Error);
  // Silent from now on: exactly 180 s after the handshake it is still "on".
  tick(170s);
  tick(10s);
  ASSERT_EQ(clock_->now(), hs + 180s);
  EXPECT_EQ(state().Status, "on");
  tick();
  s = state();
  EXPECT_EQ(s.Status, "waiting");
  EXPECT_EQ(s.Since, unixMillis(hs));  // kept
  EXPECT_EQ(errorCode(s), "no_handshake");  // long past 15 s since the start
  // A fresh handshake: "on" again from now, and its own error cleared.
  tick();
  tun_->setHandshake(clock_->now());
  tick();
  s = state();
  EXPECT_EQ(s.Status, "on");
  EXPECT_EQ(s.Since, unixMillis(clock_->now()));
  EXPECT_FALSE(s.Error);
}

TEST_F(MonitorTest, AHandshakeOnlyClearsTheErrorThisMonitorRaised) {
  make();
  signIn();
  connect();
  tick();
  {
    std::lock_guard lock(app_->mu);
    app_->state.Error = uiError{"quota", "used up"};
  }
  tun_->setHandshake(clock_->now());
  tick();
  EXPECT_EQ(state().Status, "on");
  EXPECT_EQ(errorCode(state()), "quota");
}

TEST_F(MonitorTest, DismissedNoHandshakeComesBackOnlyAfterBeingOn) {
  make();
  signIn();
  connect();
  tick(16s);
  ASSERT_EQ(errorCode(state()), "no_handshake");
  app_->Dismiss();
  tick();
  EXPECT_FALSE(state().Error);
  Clock::TimePoint hs = clock_->now() + 1s;
  tun_->setHandshake(hs);
  tick();
  ASSERT_EQ(state().Status, "on");
  tick(180s);
  EXPECT_EQ(state().Status, "on");
  tick(1s);
  EXPECT_EQ(state().Status, "waiting");
  EXPECT_EQ(errorCode(state()), "no_handshake");
}

TEST_F(MonitorTest, BackgroundRefreshEveryMoreThanSixtySeconds) {
  make();
  signIn();
  int before = requests("GET /api/v1/me");
  connect();
  uint64_t tasks = AppProbe::tasksStarted(*app_);
  tick(60s);
  // Exactly 60 s is not yet more than 60 s: the monitor started nothing
  // before it went back to sleep.
  EXPECT_EQ(AppProbe::tasksStarted(*app_), tasks);
  tick();
  EXPECT_EQ(AppProbe::tasksStarted(*app_), tasks + 1);
  awaitRequests("GET /api/v1/servers", before + 1);
  EXPECT_EQ(awaitRequests("GET /api/v1/me", before + 1), before + 1);
  awaitNoRefresh();
  // The next one is due more than 60 s after this one.
  tick(60s);
  EXPECT_EQ(AppProbe::tasksStarted(*app_), tasks + 1);
  tick();
  EXPECT_EQ(AppProbe::tasksStarted(*app_), tasks + 2);
  awaitRequests("GET /api/v1/servers", before + 2);
  EXPECT_EQ(awaitRequests("GET /api/v1/me", before + 2), before + 2);
}

TEST_F(MonitorTest, BackgroundRefreshWithoutNetworkWhileConnected) {
  make();
  signIn();
  connect();
  uiState before = state();
  stopBackend();
  tick(61s);
  awaitNoRefresh();
  tick();
  uiState s = state();
  EXPECT_EQ(s.Status, "waiting");
  EXPECT_TRUE(s.LoggedIn);
  EXPECT_EQ(s.Countries, before.Countries);
  EXPECT_EQ(errorCode(s), "no_handshake");  // the monitor's own, nothing from the refresh
}

TEST(MonitorRules, StrictBounds) {
  using std::chrono::seconds;
  const Clock::TimePoint t0 = kT0;
  const auto ms = std::chrono::milliseconds(1);
  struct Case {
    Clock::Duration after;
    bool fresh, stale, noHandshake, refresh;
  } cases[] = {
      {seconds(0), true, false, false, false},       {seconds(15), true, false, false, false},
      {seconds(15) + ms, true, false, true, false},  {seconds(60), true, false, true, false},
      {seconds(60) + ms, true, false, true, true},   {seconds(180) - ms, true, false, true, true},
      {seconds(180), false, false, true, true},      {seconds(180) + ms, false, true, true, true},
  };
  for (const auto& c : cases) {
    auto n = t0 + c.after;
    EXPECT_EQ(handshakeFresh(t0, n), c.fresh) << c.after.count();
    EXPECT_EQ(handshakeStale(t0, n), c.stale) << c.after.count();
    EXPECT_EQ(noHandshakeDue(t0, n), c.noHandshake) << c.after.count();
    EXPECT_EQ(refreshDue(t0, n), c.refresh) << c.after.count();
  }
}

}  // namespace
}  // namespace tv::app::test
