// Connection control against the real backend stand-in and a scripted
// tunnel: the status machine, its failures and the worker's order.
#include "app/device_name.h"
#include "app/flow_fixture.h"

namespace tv::app::test {
namespace {

using nlohmann::json;
using ConnectTest = FlowTest;

// An empty string stands for "no error", so a test can compare codes without touching an error
// that is absent.
std::string errorCode(const uiState& s) { return s.Error ? s.Error->Code : ""; }

TEST_F(ConnectTest, ConnectDoesNothingUnlessSignedInIdleAndOff) {
  make();
  app_->Connect();  // signed out
  EXPECT_EQ(page_.count(), 0u);
  signIn();
  // Each row breaks just one condition: the first is off but busy, the others are idle but not
  // off. A check that went missing cannot hide behind another one.
  struct Case {
    ConnStatus status;
    bool busy;
  } cases[] = {{ConnStatus::Off, true}, {ConnStatus::Connecting, false}, {ConnStatus::Waiting, false}, {ConnStatus::On, false}};
  for (const auto& c : cases) {
    AppProbe::editState(*app_, [&](uiState& s) {
      s.Status = c.status;
      s.Busy = c.busy;
    });
    // Count and generation are read after the edit, so a difference can only come from Connect
    // itself.
    size_t from = page_.count();
    int64_t gen = genNow();
    app_->Connect();
    EXPECT_EQ(page_.count(), from) << statusText(c.status);
    EXPECT_EQ(genNow(), gen) << statusText(c.status);
  }
  // No tunnel stands behind the statuses set by hand, so the state goes back to off and idle
  // before the fixture tears down.
  AppProbe::editState(*app_, [&](uiState& s) {
    s.Status = ConnStatus::Off;
    s.Busy = false;
  });
}

TEST_F(ConnectTest, WithoutACountryShowsNoCountry) {
  make();
  signIn("OBUN-DEMO-2026");  // nothing usable, so nothing selected
  ASSERT_EQ(state().Selected, "");
  size_t from = page_.count();
  app_->Connect();
  // Read without waiting: the refusal is pushed before Connect returns.
  ASSERT_EQ(page_.count(), from + 1);
  EXPECT_EQ(page_.last()["status"], "off");
  // Comparing the whole object also shows that an error without a text has no "text" member.
  EXPECT_EQ(page_.last()["error"], json({{"code", "no_country"}}));
  EXPECT_EQ(genNow(), 0);
}

TEST_F(ConnectTest, SuccessfulConnectStartsTheTunnelFromTheAnswer) {
  sim::control::setHostName("a-rather-long-host-name-for-this-test-machine");
  make();
  signIn();
  app_->Select("DE");
  app_->SetKillSwitch(false);
  // Leftovers of an earlier connection. The first push must show both cleared.
  AppProbe::editState(*app_, [&](uiState& s) {
    s.Rx = 5;
    s.Error = uiError{"network", ""};
  });
  // Moves the time away from the fixture's start, so a connect time taken too early would not
  // match below.
  clock_->advance(2500ms);
  size_t from = page_.count();
  connect();
  auto states = page_.since(from);
  // One push announces the attempt with since at 0, the second follows once the tunnel has started
  // and carries the start time.
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0]["status"], "connecting");
  EXPECT_TRUE(states[0]["error"].is_null());
  EXPECT_EQ(states[0]["rx"], 0);
  EXPECT_EQ(states[0]["since"], 0);
  EXPECT_EQ(states[1]["since"], unixMillis(clock_->wallNow()));
  EXPECT_EQ(states[1]["killSwitchPending"], false);

  store::State st = stored();
  auto devices = admin().admin("GET", "devices").json()["devices"];
  json mine;
  // The stored public key finds the backend's record, which ties the registered device to the key
  // pair kept here. Without a match `mine` stays null and the assertion prints the whole list.
  for (const auto& d : devices)
    if (d["public_key"] == st.PublicKey) mine = d;
  ASSERT_FALSE(mine.is_null()) << devices.dump();
  EXPECT_EQ(st.DeviceID, mine["id"].get<int64_t>());
  EXPECT_EQ(mine["name"], deviceNameFor("a-rather-long-host-name-for-this-test-machine"));

  auto cfgs = tun_->configs();
  ASSERT_EQ(cfgs.size(), 1u);
  const tunnel::Config& c = cfgs[0];
  EXPECT_EQ(c.PrivateKey, st.PrivateKey);
  EXPECT_EQ(c.Address, mine["address"].get<std::string>());
  // The vector has a single element: the comma-separated pair is handed on as one string, not
  // split in two.
  EXPECT_EQ(c.DNS, std::vector<std::string>{"1.1.1.1, 1.0.0.1"});
  EXPECT_EQ(c.MTU, 1420);
  EXPECT_FALSE(c.ServerKey.empty());
  EXPECT_FALSE(c.Endpoint.empty());
  ASSERT_TRUE(c.Obfuscation);
  EXPECT_EQ(c.Obfuscation->Jc, 4);
  EXPECT_EQ(c.Obfuscation->H4, 1599271264);
  EXPECT_FALSE(c.KillSwitch);
  EXPECT_FALSE(AppProbe::ksActive(*app_));
  // Kept on the clock's now() scale, whereas the page's since is wall time in milliseconds.
  EXPECT_EQ(AppProbe::connectedAt(*app_), clock_->now());
}

TEST_F(ConnectTest, PlainServerStartsAPlainTunnelAndTheKillSwitchIsCaptured) {
  make();
  signIn();
  app_->Select("FI");
  app_->SetKillSwitch(true);
  connect();
  ASSERT_EQ(tun_->configs().size(), 1u);
  EXPECT_FALSE(tun_->configs()[0].Obfuscation);
  EXPECT_TRUE(tun_->configs()[0].KillSwitch);
  // Changing the setting now leaves the tunnel and shows the difference.
  app_->SetKillSwitch(false);
  EXPECT_TRUE(page_.last()["killSwitchPending"]);
  EXPECT_EQ(tun_->events(), std::vector<std::string>{"start"});
  // The setting meets the captured value again (true and true), so the mark clears without a
  // restart.
  app_->SetKillSwitch(true);
  EXPECT_FALSE(page_.last()["killSwitchPending"]);
}

// Connects and waits for the outcome, which must be "off".
uiState failedConnect(const std::shared_ptr<App>& a, Page& page) {
  // Counted before the call, so an "off" pushed by an earlier attempt is not taken for this one's
  // outcome.
  size_t from = page.count();
  a->Connect();
  // Leaving "connecting" in any direction ends the wait, so a connect that wrongly succeeds fails
  // at the "off" check instead of waiting for a state that never comes.
  auto s = page.waitFor(from, [](const json& j) { return j["status"] != "connecting"; });
  EXPECT_TRUE(s);
  if (s) {
    EXPECT_EQ((*s)["status"], "off");
  }
  return AppProbe::snapshot(*a);
}

TEST_F(ConnectTest, Failures) {
  // Null faults leave the backend to answer by its own rules. `text` true demands a message beside
  // the code; false leaves the message unchecked.
  struct Case {
    const char* name;
    const char* country;
    json faults;
    const char* code;
    bool text;
  } cases[] = {
      {"not in the plan", "US", nullptr, "country", true},
      {"no server", "UZ", nullptr, "no_server", true},
      {"server down", "TR", nullptr, "server_unreachable", true},
      {"no answer", "DE", json{{"mode", "close"}, {"count", 1}}, "network", false},
      {"incomplete answer", "DE", json{{"mode", "bad_json"}, {"count", 1}}, "bad_response", false},
      {"server error", "DE", json{{"mode", "error500"}, {"count", 1}}, "generic", false},
  };
  make();
  signIn();
  for (const auto& c : cases) {
    // The page would not offer these; the backend refuses them itself.
    AppProbe::editState(*app_, [&](uiState& s) { s.Selected = c.country; });
    if (!c.faults.is_null()) faults(c.faults);
    uiState s = failedConnect(app_, page_);
    EXPECT_EQ(errorCode(s), c.code) << c.name;
    if (c.text && s.Error) {
      EXPECT_FALSE(s.Error->Text.empty()) << c.name;
    }
    EXPECT_TRUE(s.LoggedIn) << c.name;
    EXPECT_EQ(s.Since, 0) << c.name;
  }
  // Every one of these failures comes before the tunnel start, so no configuration ever reached
  // the tunnel.
  EXPECT_TRUE(tun_->configs().empty());
  std::string log = logText();
  size_t lines = 0;
  // Each search resumes one character past the last hit. Six rows must give six hits: one log
  // entry per failed attempt, none missing or doubled.
  for (size_t at = log.find("connect: "); at != std::string::npos; at = log.find("connect: ", at + 1)) ++lines;
  EXPECT_EQ(lines, std::size(cases));
  EXPECT_NE(log.find("connect: HTTP 0"), std::string::npos) << log;
}

TEST_F(ConnectTest, TunnelStartFailureShowsItsText) {
  make();
  signIn();
  tun_->failNextStart(tv::Error("adapter: creating failed"));
  uiState s = failedConnect(app_, page_);
  EXPECT_EQ(errorCode(s), "tunnel");
  EXPECT_EQ(s.Error->Text, "adapter: creating failed");
  EXPECT_NE(logText().find("connect: adapter: creating failed"), std::string::npos);
  // The device was registered before the start.
  EXPECT_GT(stored().DeviceID, 0);
}

TEST_F(ConnectTest, KeysThatCannotBeSavedShowATunnelError) {
  make();
  signIn();
  // A folder where the state file goes: the new key pair cannot be saved.
  fs::remove(dir_ / "data" / "state.json");
  // This makes state.json itself a folder, and the x inside keeps it from being removed as an
  // empty one.
  fs::create_directories(dir_ / "data" / "state.json" / "x");
  uiState s = failedConnect(app_, page_);
  EXPECT_EQ(errorCode(s), "tunnel");
  EXPECT_FALSE(s.Error->Text.empty());
  // The pair is saved before the request goes out. Otherwise the backend could register a device
  // whose private key was never kept.
  EXPECT_EQ(requests("POST /api/v1/connect"), 0);
  EXPECT_NE(logText().find("connect: "), std::string::npos);
}

TEST_F(ConnectTest, ExpiredSessionAtConnectSignsOut) {
  make();
  signIn();
  expireSession();
  uiState s = failedConnect(app_, page_);
  EXPECT_EQ(errorCode(s), "session");
  EXPECT_FALSE(s.LoggedIn);
  EXPECT_FALSE(s.Countries);
  EXPECT_EQ(stored().Token, "");
  // Signing out abandons the connection and queues a stop.
  ASSERT_TRUE(tun_->awaitEvents(2));
  // No start comes before the stop, because the refused request ended the attempt before it got to
  // the tunnel.
  EXPECT_EQ(tun_->events(), (std::vector<std::string>{"stop-begin", "stop-end"}));
}

TEST_F(ConnectTest, DisconnectFromEveryConnectedStatus) {
  make();
  signIn();
  for (ConnStatus status : {ConnStatus::Waiting, ConnStatus::On}) {
    connect();
    if (status == ConnStatus::On) {
      // A handshake seen by the tick turns Waiting into On. The other round ticks without one,
      // which counts traffic but leaves the status alone.
      tun_->setHandshake(clock_->wallNow());
      tick();
      ASSERT_EQ(state().Status, ConnStatus::On);
    } else {
      tick();
    }
    uint64_t rx = state().Rx;
    ASSERT_GT(rx, 0u);
    // Planted so that Disconnect has an error to clear.
    AppProbe::editState(*app_, [&](uiState& s) { s.Error = uiError{"no_handshake", ""}; });
    size_t from = page_.count();
    size_t events = tun_->events().size();
    app_->Disconnect();
    ASSERT_EQ(page_.count(), from + 1);
    uiState s = state();
    EXPECT_EQ(s.Status, ConnStatus::Off);
    EXPECT_EQ(s.Since, 0);
    EXPECT_FALSE(s.Error);
    EXPECT_EQ(s.Rx, rx);  // kept until the next connect
    ASSERT_TRUE(tun_->awaitEvents(events + 2));
    app_->Disconnect();  // already off: nothing
    EXPECT_EQ(page_.count(), from + 1);
  }
  // Two rounds of start, stop-begin and stop-end make six events.
  ASSERT_TRUE(tun_->awaitEvents(6));
  EXPECT_FALSE(tun_->running());
}

TEST_F(ConnectTest, DisconnectBeforeTheWorkerTookTheWorkSkipsIt) {
  make();
  signIn();
  connect();
  // A stop that hangs keeps the worker busy.
  tun_->holdNextStop();
  app_->Disconnect();
  ASSERT_TRUE(tun_->awaitStopWaiting());
  // The status changes at once on the calling thread, while the work itself queues behind the held
  // stop.
  app_->Connect();
  EXPECT_EQ(state().Status, ConnStatus::Connecting);
  app_->Disconnect();
  EXPECT_EQ(state().Status, ConnStatus::Off);
  tun_->releaseStop();
  // The skipped work is followed by the second stop.
  ASSERT_TRUE(tun_->awaitEvents(5));
  // Only the first connect shows a start. The second was given up before the worker reached it,
  // yet its Disconnect still queued a stop.
  EXPECT_EQ(tun_->events(), (std::vector<std::string>{"start", "stop-begin", "stop-end", "stop-begin", "stop-end"}));
  EXPECT_EQ(awaitRequests("POST /api/v1/connect", 1), 1);
  EXPECT_EQ(state().Status, ConnStatus::Off);
  EXPECT_FALSE(state().Error);
}

TEST_F(ConnectTest, DisconnectDuringTheBackendCallDropsTheAnswer) {
  make();
  signIn();
  // The delay keeps the answer away while Disconnect runs. Waiting until the fault is taken makes
  // sure the request is already under way; otherwise the worker could skip the work, as in the
  // test above.
  faults({{"delay_ms", 400}, {"count", 1}});
  app_->Connect();
  awaitFaultsTaken();
  app_->Disconnect();
  // Taken after Disconnect's own push, so any later push would come from the dropped answer.
  size_t after = page_.count();
  ASSERT_TRUE(tun_->awaitEvents(2));  // the stop, after the dropped work
  EXPECT_EQ(tun_->events(), (std::vector<std::string>{"stop-begin", "stop-end"}));
  EXPECT_TRUE(tun_->configs().empty());
  // The device ID in a dropped answer is not stored either.
  EXPECT_EQ(stored().DeviceID, 0);
  EXPECT_EQ(page_.count(), after);  // dropped silently
  EXPECT_EQ(awaitRequests("POST /api/v1/connect", 1), 1);
}

TEST_F(ConnectTest, DisconnectWhileTheTunnelStartsStopsItRightAfter) {
  make();
  signIn();
  tun_->holdStarts();
  app_->Connect();
  ASSERT_TRUE(tun_->awaitStartWaiting());
  app_->Disconnect();
  size_t after = page_.count();
  tun_->releaseStarts();
  ASSERT_TRUE(tun_->awaitEvents(3));
  // The start is not interrupted. It runs to its end on the worker, and the queued stop then takes
  // the tunnel down.
  EXPECT_EQ(tun_->events(), (std::vector<std::string>{"start", "stop-begin", "stop-end"}));
  EXPECT_FALSE(tun_->running());
  EXPECT_EQ(page_.count(), after);
  EXPECT_EQ(state().Status, ConnStatus::Off);
  EXPECT_FALSE(state().Error);
}

TEST_F(ConnectTest, ConnectRightAfterDisconnectStartsAfterTheStop) {
  make();
  signIn();
  connect();
  tun_->holdNextStop();
  app_->Disconnect();
  // Both calls return while the stop is still held, so neither blocks the page on the tunnel.
  app_->Connect();
  ASSERT_TRUE(tun_->awaitStopWaiting());
  tun_->releaseStop();
  ASSERT_TRUE(tun_->awaitEvents(4));
  // The second start comes only after stop-end, since the worker runs one operation at a time. A
  // new tunnel never meets one still being taken down.
  EXPECT_EQ(tun_->events(), (std::vector<std::string>{"start", "stop-begin", "stop-end", "start"}));
}

TEST_F(ConnectTest, TunnelFailureWhileRunning) {
  make();
  signIn();
  // The failure must end the connection both before the first handshake (Waiting) and after it
  // (On).
  for (bool on : {false, true}) {
    connect();
    if (on) {
      tun_->setHandshake(clock_->wallNow());
      tick();
      ASSERT_EQ(state().Status, ConnStatus::On);
    }
    int64_t gen = genNow();
    size_t from = page_.count();
    size_t events = tun_->events().size();
    ASSERT_TRUE(tun_->reportFailure("device: bind closed"));
    auto s = page_.waitFor(from, [](const json& j) { return j["status"] == "off"; });
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)["error"], json({{"code", "tunnel"}, {"text", "device: bind closed"}}));
    EXPECT_EQ((*s)["since"], 0);
    // The generation moves by exactly one, so one failure ends the connection once.
    EXPECT_EQ(genNow(), gen + 1);
    // A tunnel that failed by itself is still stopped, which adds the two stop events.
    ASSERT_TRUE(tun_->awaitEvents(events + 2));
    EXPECT_FALSE(tun_->running());
    EXPECT_NE(logText().find("tunnel failed: device: bind closed"), std::string::npos);
    app_->Dismiss();
  }
}

TEST_F(ConnectTest, ExpiredSessionWhileConnectedStopsAndSignsOut) {
  make();
  signIn();
  connect();
  expireSession();
  app_->Refresh();
  // The search covers all pushes from the first, and a signed-out state may lie among them from
  // before the sign-in. Asking for an error as well picks out the expiry.
  auto s = page_.waitFor(0, [](const json& j) { return j["loggedIn"] == false && !j["error"].is_null(); });
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["status"], "off");
  EXPECT_EQ((*s)["since"], 0);
  EXPECT_EQ((*s)["error"]["code"], "session");
  // The start of the connection, then both halves of the stop that signing out queued.
  ASSERT_TRUE(tun_->awaitEvents(3));
  EXPECT_FALSE(tun_->running());
}

}  // namespace
}  // namespace tv::app::test
