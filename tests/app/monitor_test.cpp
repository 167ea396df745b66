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
    EXPECT_EQ(s["nowMs"], unixMillis(clock_->wallNow()));
    EXPECT_EQ(s["status"], "waiting");
  }
}

// Unreadable statistics say nothing about the handshake: no "no_handshake"
// however long they stay unreadable, and it comes on the first reading.
TEST_F(MonitorTest, UnreadableStatisticsRaiseNoNoHandshake) {
  make();
  signIn();
  connect();
  tun_->failStats(true);
  tick(20s);
  tick();
  EXPECT_FALSE(state().Error);
  tun_->failStats(false);
  tick();
  EXPECT_EQ(errorCode(state()), "no_handshake");
}

// The monitor of an abandoned connection that takes the failure queue only
// after the next connection has started must leave that connection's
// failure to its own monitor, or a dead tunnel stays shown as running.
TEST_F(MonitorTest, AStaleMonitorLeavesTheNextConnectionsFailure) {
  make();
  signIn();
  tun_->holdFailed();
  connect();
  ASSERT_TRUE(tun_->awaitFailedWaiting(1));  // the first monitor
  app_->Disconnect();
  connect();
  size_t from = page_.count();
  ASSERT_TRUE(tun_->awaitFailedWaiting(2));  // the second one
  ASSERT_TRUE(tun_->reportFailure("adapter gone"));
  // The first monitor gets the second start's queue, with the failure in it.
  tun_->releaseOneFailed();
  AppProbe::awaitRunning(*app_, 1);
  tun_->releaseOneFailed();
  auto off = page_.waitFor(from, [](const json& j) { return j["status"] == "off"; });
  ASSERT_TRUE(off) << "the failure was lost";
  EXPECT_EQ((*off)["error"]["code"], "tunnel");
  EXPECT_EQ((*off)["error"]["text"], "adapter gone");
}

// The user sets the system time back by a day: the monitor keeps ticking on
// its own time line, and the page's times follow the wall clock.
TEST_F(MonitorTest, WallClockSetBackNeitherFreezesNorSkipsTicks) {
  make();
  signIn();
  connect();
  tick();
  clock_->setWall(clock_->wallNow() - 24h);
  for (int i = 0; i < 3; ++i) {
    size_t from = page_.count();
    tick();  // fails when the monitor waits for the wall clock to catch up
    ASSERT_EQ(page_.count(), from + 1);
    EXPECT_EQ(page_.last()["nowMs"], unixMillis(clock_->wallNow()));
  }
  // The 15-second rule counts real time since the start, not the wall's.
  tickTo(16s);
  EXPECT_EQ(errorCode(state()), "no_handshake");
}

// A resume after an hour of sleep: the monitor's clock jumps by an hour in
// one step, and it takes one reading and pushes once, instead of making up
// thousands of missed ticks in a burst; the next tick is a second later.
TEST_F(MonitorTest, MissedTicksAreNotMadeUp) {
  make();
  signIn();
  connect();
  tick();
  size_t calls = tun_->statsCalls(), from = page_.count();
  tick(1h);
  EXPECT_EQ(tun_->statsCalls(), calls + 1);
  EXPECT_EQ(page_.count(), from + 1);
  tick();
  EXPECT_EQ(tun_->statsCalls(), calls + 2);
  EXPECT_EQ(page_.count(), from + 2);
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
  EXPECT_EQ(after.Status, ConnStatus::Waiting);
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
  EXPECT_EQ(state().Status, ConnStatus::Waiting);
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
  Clock::WallTime hs = wallAt(connectedAt_ + 10s);
  tun_->setHandshake(hs);
  tick();
  uiState s = state();
  EXPECT_EQ(s.Status, ConnStatus::On);
  EXPECT_EQ(s.Since, unixMillis(hs));
  EXPECT_FALSE(s.Error);
  // Silent from now on: exactly 180 s after the handshake it is still "on".
  tick(170s);
  tick(10s);
  ASSERT_EQ(clock_->wallNow(), hs + 180s);
  EXPECT_EQ(state().Status, ConnStatus::On);
  tick();
  s = state();
  EXPECT_EQ(s.Status, ConnStatus::Waiting);
  EXPECT_EQ(s.Since, unixMillis(hs));  // kept
  EXPECT_EQ(errorCode(s), "no_handshake");  // long past 15 s since the start
  // A fresh handshake: "on" again from now, and its own error cleared.
  tick();
  tun_->setHandshake(clock_->wallNow());
  tick();
  s = state();
  EXPECT_EQ(s.Status, ConnStatus::On);
  EXPECT_EQ(s.Since, unixMillis(clock_->wallNow()));
  EXPECT_FALSE(s.Error);
}

// The device announces a completed handshake: "on" at once, without waiting
// for the next tick and with the clock standing still; the ticker goes on
// as before.
TEST_F(MonitorTest, ACompletedHandshakeTurnsOnAtOnce) {
  make();
  signIn();
  connect();
  tick();
  size_t calls = tun_->statsCalls(), from = page_.count();
  Clock::TimePoint before = clock_->now();
  tun_->completeHandshake(clock_->wallNow());
  auto on = page_.waitFor(from, [](const json& j) { return j["status"] == "on"; }, 10s);
  ASSERT_TRUE(on) << "\"on\" waited for the next tick";
  EXPECT_EQ(clock_->now(), before);
  EXPECT_EQ((*on)["since"], unixMillis(clock_->wallNow()));
  EXPECT_EQ(tun_->statsCalls(), calls + 1);
  tick();
  EXPECT_EQ(tun_->statsCalls(), calls + 2);
  EXPECT_EQ(state().Status, ConnStatus::On);
}

// After a sleep the old handshake is stale and the status "waiting"; the
// re-handshake that follows turns it "on" at once too.
TEST_F(MonitorTest, ARehandshakeAfterASleepTurnsOnAtOnce) {
  make();
  signIn();
  connect();
  tun_->completeHandshake(clock_->wallNow());
  ASSERT_TRUE(page_.waitFor(0, [](const json& j) { return j["status"] == "on"; }, 10s));
  clock_->awaitSleeping(AppProbe::monitorWake(*app_).get());
  tick(3h);
  ASSERT_EQ(state().Status, ConnStatus::Waiting);
  size_t from = page_.count();
  tun_->completeHandshake(clock_->wallNow());
  auto on = page_.waitFor(from, [](const json& j) { return j["status"] == "on"; }, 10s);
  ASSERT_TRUE(on) << "\"on\" waited for the next tick";
  EXPECT_EQ((*on)["since"], unixMillis(clock_->wallNow()));
}

TEST_F(MonitorTest, AHandshakeOnlyClearsTheErrorThisMonitorRaised) {
  make();
  signIn();
  connect();
  tick();
  AppProbe::editState(*app_, [&](uiState& s) { s.Error = uiError{"quota", "used up"}; });
  tun_->setHandshake(clock_->wallNow());
  tick();
  EXPECT_EQ(state().Status, ConnStatus::On);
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
  Clock::WallTime hs = clock_->wallNow() + 1s;
  tun_->setHandshake(hs);
  tick();
  ASSERT_EQ(state().Status, ConnStatus::On);
  tick(180s);
  EXPECT_EQ(state().Status, ConnStatus::On);
  tick(1s);
  EXPECT_EQ(state().Status, ConnStatus::Waiting);
  EXPECT_EQ(errorCode(state()), "no_handshake");
}

TEST_F(MonitorTest, BackgroundRefreshEveryMoreThanSixtySeconds) {
  make();
  signIn();
  int before = requests("GET /api/v1/me");
  connect();
  clock_->awaitSleepers(1);  // the monitor, itself a task, has started
  uint64_t tasks = AppProbe::tasksStarted(*app_);
  tick(60s);
  // Exactly 60 s is not yet more than 60 s: the monitor started nothing
  // before it went back to sleep.
  EXPECT_EQ(AppProbe::tasksStarted(*app_), tasks);
  tick();
  EXPECT_EQ(AppProbe::tasksStarted(*app_), tasks + 1);
  awaitRequests("GET /api/v1/servers", before + 1);
  EXPECT_EQ(awaitRequests("GET /api/v1/me", before + 1), before + 1);
  awaitTasksEnded(1);  // the monitor goes on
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
  awaitTasksEnded(1);  // the monitor goes on
  tick();
  uiState s = state();
  EXPECT_EQ(s.Status, ConnStatus::Waiting);
  EXPECT_TRUE(s.LoggedIn);
  EXPECT_EQ(s.Countries, before.Countries);
  EXPECT_EQ(errorCode(s), "no_handshake");  // the monitor's own, nothing from the refresh
}

TEST(MonitorRules, StrictBounds) {
  using std::chrono::seconds;
  const Clock::WallTime w0 = kT0;
  const Clock::TimePoint t0{seconds(5)};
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
    auto wn = w0 + std::chrono::duration_cast<Clock::WallTime::duration>(c.after);
    EXPECT_EQ(handshakeFresh(w0, wn), c.fresh) << c.after.count();
    EXPECT_EQ(handshakeStale(w0, wn), c.stale) << c.after.count();
    EXPECT_EQ(noHandshakeDue(t0, n), c.noHandshake) << c.after.count();
    EXPECT_EQ(refreshDue(t0, n), c.refresh) << c.after.count();
  }
}

}  // namespace
}  // namespace tv::app::test
