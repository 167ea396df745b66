// Sign-out and shutdown.
#include "app/flow_fixture.h"

namespace tv::app::test {
namespace {

using nlohmann::json;
using LogoutTest = FlowTest;

// Signing out must finish locally even when the server cannot be told: the session and device id
// go, while the language and kill switch stay.
TEST_F(LogoutTest, WhileOnWithTheBackendUnreachable) {
  make();
  signIn();
  app_->SetLang("fr");
  app_->SetKillSwitch(false);
  connect();
  tun_->setHandshake(clock_->wallNow());
  // setHandshake announces nothing, so the monitor sees the handshake only when a tick makes it
  // read the statistics.
  tick();
  ASSERT_EQ(state().Status, ConnStatus::On);
  ASSERT_GT(stored().DeviceID, 0);
  stopBackend();
  size_t from = page_.count();
  app_->Logout();
  auto fresh = page_.waitFor(from, [](const json& j) { return j["busy"] == false; });
  ASSERT_TRUE(fresh);
  auto states = page_.since(from);
  // One push when the sign-out begins and one when it ends, with nothing in between.
  ASSERT_EQ(states.size(), 2u);
  // Until both requests have failed: off, busy and still signed in.
  EXPECT_EQ(states[0]["status"], "off");
  EXPECT_EQ(states[0]["busy"], true);
  EXPECT_EQ(states[0]["loggedIn"], true);
  EXPECT_EQ(states[0]["since"], 0);
  uiState s = state();
  EXPECT_FALSE(s.LoggedIn);
  EXPECT_FALSE(s.Busy);
  EXPECT_EQ(s.Status, ConnStatus::Off);
  EXPECT_EQ(s.Lang, "fr");
  EXPECT_FALSE(s.KillSwitch);
  EXPECT_EQ(s.UserName, "");
  EXPECT_EQ(s.Selected, "");
  EXPECT_FALSE(s.Me);
  EXPECT_FALSE(s.Countries);
  EXPECT_FALSE(s.Error);
  EXPECT_EQ(s.Rx, 0u);
  store::State st = stored();
  EXPECT_EQ(st.Token, "");
  EXPECT_EQ(st.DeviceID, 0);
  EXPECT_EQ(st.Lang, "fr");
  // The events are "start", "stop-begin" and "stop-end". Waiting for the third matters because the
  // page may show "off" before the tunnel has really stopped.
  ASSERT_TRUE(tun_->awaitEvents(3));
  EXPECT_FALSE(tun_->running());
  EXPECT_NE(logText().find("delete device: "), std::string::npos);
}

TEST_F(LogoutTest, DeletesTheDeviceThenSignsOut) {
  make();
  signIn();
  connect();
  // Read before the sign-out, which resets the stored id to 0.
  int64_t id = stored().DeviceID;
  ASSERT_GT(id, 0);
  app_->Disconnect();
  size_t from = page_.count();
  app_->Logout();
  ASSERT_TRUE(page_.waitFor(from, [](const json& j) { return j["busy"] == false; }));
  EXPECT_EQ(awaitRequests("DELETE /api/v1/devices/" + std::to_string(id), 1), 1);
  EXPECT_EQ(awaitRequests("POST /api/v1/logout", 1), 1);
  json devices = admin().admin("GET", "devices").json()["devices"];
  for (const auto& d : devices) EXPECT_NE(d["id"], id);
}

// Signing in alone registers no device; the id stays 0 until a connection is made.
TEST_F(LogoutTest, StoredDeviceIdZeroSendsNoDeletion) {
  make();
  signIn();
  ASSERT_EQ(stored().DeviceID, 0);
  app_->Logout();
  // The search starts at the first push, where the end of the sign-in also has busy false, so
  // loggedIn must be checked too.
  ASSERT_TRUE(page_.waitFor(0, [](const json& j) { return j["busy"] == false && j["loggedIn"] == false; }));
  // Waiting for this line first keeps the scan below from reading a log that does not yet show the
  // sign-out.
  EXPECT_EQ(awaitRequests("POST /api/v1/logout", 1), 1);
  std::ifstream in(dir_ / "backend.log");
  for (std::string line; std::getline(in, line);) EXPECT_EQ(line.find("DELETE"), std::string::npos) << line;
  EXPECT_EQ(logText().find("delete device"), std::string::npos);
}

TEST_F(LogoutTest, SecondLogoutWhileBusyDoesNothing) {
  make();
  signIn();
  // The 300 ms delay keeps the first sign-out busy while the second call is made.
  faults({{"delay_ms", 300}, {"count", 1}});
  size_t from = page_.count();
  int64_t gen = genNow();
  app_->Logout();
  app_->Logout();
  // The first call pushes its busy state before it returns; a second push or another step of the
  // generation would mean the repeated call got through.
  EXPECT_EQ(page_.count(), from + 1);
  EXPECT_EQ(genNow(), gen + 1);
  ASSERT_TRUE(page_.waitFor(from, [](const json& j) { return j["busy"] == false; }));
  EXPECT_EQ(awaitRequests("POST /api/v1/logout", 1), 1);
}

TEST_F(LogoutTest, ShutdownWithNothingRunningReturnsAtOnce) {
  make();
  size_t from = page_.count();
  auto t0 = std::chrono::steady_clock::now();
  app_->Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_EQ(page_.count(), from);  // the window is gone: nothing emitted
  // The stop runs even though no tunnel was ever started.
  EXPECT_EQ(tun_->events(), (std::vector<std::string>{"stop-begin", "stop-end"}));
  EXPECT_EQ(logText().find("shutdown:"), std::string::npos);
}

TEST_F(LogoutTest, ShutdownWhileOnStopsWithoutEmitting) {
  make();
  signIn();
  connect();
  size_t from = page_.count();
  app_->Shutdown();
  EXPECT_EQ(page_.count(), from);
  EXPECT_FALSE(tun_->running());
  // The state does change to off; it is just not pushed to the page.
  EXPECT_EQ(state().Status, ConnStatus::Off);
  EXPECT_EQ(state().Since, 0);
}

// The backend holds the answer to the next request. Requests may take ten
// minutes, the shutdown one: only a cancelled request lets the shutdown
// end without reaching its bound.
class ShutdownWithAHeldRequest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    Deps deps;
    deps.apiTimeout = 10min;
    deps.shutdownWait = 60s;
    // The controller is made here with the long timeouts, so the tests below must not call make()
    // themselves.
    make(deps);
  }
  void holdNextAnswer() { faults({{"delay_ms", 600000}, {"count", 1}}); }

  // Shuts down and checks that neither of the shutdown's waits ran out and
  // that the backend client refuses every request from then on.
  void shutDown() {
    // The order matters: the request to Me() must come after the shutdown, where it has to fail as
    // cancelled instead of reaching the backend.
    app_->Shutdown();
    EXPECT_EQ(logText().find("shutdown:"), std::string::npos) << logText();
    EXPECT_EQ(AppProbe::tasksRunning(*app_), 0u);
    auto later = AppProbe::api(*app_)->Me();
    ASSERT_FALSE(later);
    EXPECT_TRUE(api::isCancelled(later.error())) << later.error().text();
  }
};

TEST_F(ShutdownWithAHeldRequest, ASignInEndsAtOnce) {
  holdNextAnswer();
  app_->Login(backend::test::kDemo);
  // Makes sure the request is already held at the backend, so that the shutdown interrupts a call
  // in flight and not one yet to be sent.
  awaitFaultsTaken();
  shutDown();
  uiState s = state();
  EXPECT_FALSE(s.LoggedIn);
  ASSERT_TRUE(s.Error);
  EXPECT_EQ(s.Error->Code, "network");
}

TEST_F(ShutdownWithAHeldRequest, ConnectWorkEndsAtOnceAndTheStopRuns) {
  signIn();
  // Must follow signIn(), whose own requests would otherwise take the single held answer.
  holdNextAnswer();
  app_->Connect();
  awaitFaultsTaken();
  shutDown();
  EXPECT_EQ(tun_->events(), (std::vector<std::string>{"stop-begin", "stop-end"})) << "no start, the stop ran";
  EXPECT_TRUE(tun_->configs().empty());
  EXPECT_EQ(stored().DeviceID, 0);
}

TEST_F(LogoutTest, ShutdownWithAHangingStopGivesUpAfterItsBound) {
  Deps deps;
  deps.shutdownWait = 200ms;
  make(deps);
  signIn();
  connect();
  // Holds one stop only: Stop() clears the flag on entry, so the worker's call hangs and the later
  // direct call passes.
  tun_->holdNextStop();
  auto t0 = std::chrono::steady_clock::now();
  app_->Shutdown();
  auto took = std::chrono::steady_clock::now() - t0;
  // The lower bound shows that the full wait was given to the worker; the upper one is loose to
  // allow for a slow machine.
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 20s);
  EXPECT_NE(logText().find("shutdown: timed out waiting for tunnel stop"), std::string::npos);
  // The worker's stop still hangs; the direct one ran on this thread.
  auto threads = tun_->stopThreads();
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_NE(threads[0], std::this_thread::get_id());
  EXPECT_EQ(threads[1], std::this_thread::get_id());
  EXPECT_FALSE(tun_->running());
  // Lets the worker's stop return, since TearDown expects no background task to keep the
  // controller alive.
  tun_->releaseStop();
}

}  // namespace
}  // namespace tv::app::test
