// A controller wired to the real backend stand-in (its own process on a
// free port), a scripted tunnel, a manual clock and a recording page, for
// the tests of sign-in, refresh, connection control and sign-out.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/app_probe.h"
#include "app/manual_clock.h"
#include "app/scripted_tunnel.h"
#include "backend/demo_codes.h"
#include "backend/http_client.h"
#include "backend/server_process.h"
#include "sim/base/control.h"
#include "sim/fixture.h"
#include "sys/log.h"

namespace tv::app::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using backend::test::ServerProcess;

inline const Clock::WallTime kT0 = Clock::WallTime(std::chrono::milliseconds(1800000000000));

// Every state the controller pushed, parsed back from the push text.
class Page {
 public:
  Push fn() {
    return [this](std::string text) {
      static const std::string kHead = "window.tvUpdate && window.tvUpdate(";
      std::string body = text.substr(kHead.size(), text.size() - kHead.size() - 1);
      std::lock_guard lock(mu_);
      states_.push_back(nlohmann::json::parse(body));
      cv_.notify_all();
    };
  }
  size_t count() {
    std::lock_guard lock(mu_);
    return states_.size();
  }
  std::vector<nlohmann::json> since(size_t from) {
    std::lock_guard lock(mu_);
    return {states_.begin() + static_cast<ptrdiff_t>(std::min(from, states_.size())), states_.end()};
  }
  nlohmann::json last() {
    std::lock_guard lock(mu_);
    return states_.empty() ? nlohmann::json() : states_.back();
  }
  // The index of the first state pushed at `from` or later that satisfies
  // `pred`.
  template <class P>
  std::optional<size_t> waitIndex(size_t from, P pred, std::chrono::seconds bound = 30s) {
    std::unique_lock lock(mu_);
    std::optional<size_t> found;
    cv_.wait_for(lock, bound, [&] {
      for (size_t i = from; i < states_.size(); ++i)
        if (pred(states_[i])) {
          found = i;
          return true;
        }
      return false;
    });
    return found;
  }
  template <class P>
  std::optional<nlohmann::json> waitFor(size_t from, P pred, std::chrono::seconds bound = 30s) {
    auto i = waitIndex(from, pred, bound);
    if (!i) return std::nullopt;
    std::lock_guard lock(mu_);
    return states_[*i];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> states_;
};

// The test's folder holds the store ("data"), the controller's log and the
// backend's.
class FlowTest : public tv::test::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    dir_ = root_;
    fs::create_directories(dir_ / "data");
    sim::control::setHostName("test-pc");
    logPath_ = (dir_ / "tavrin.log").string();
    log::setOutput(std::fopen(logPath_.c_str(), "a"));
    startBackend();
  }

  void TearDown() override {
    if (app_) {
      // Ends the monitor and lets every background task finish before the
      // backend goes away.
      app_->Shutdown();
      std::weak_ptr<App> weak = app_;
      app_.reset();
      EXPECT_TRUE(weak.expired()) << "a background task of the controller never ended";
    }
    backend_.reset();
    log::setOutput(nullptr);
    SimTest::TearDown();
  }

  void startBackend() {
    backend_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{"--data", TAVRIN_BACKEND_DEMO, "--max-failures", "0"},
        (dir_ / "backend.log").string());
    ASSERT_TRUE(backend_->started());
    url_ = backend_->url();
  }
  void stopBackend() { backend_.reset(); }

  std::shared_ptr<App> make(Deps deps = {}) {
    deps.tunnel = tun_;
    deps.clock = clock_;
    if (deps.apiTimeout == api::kTimeout) deps.apiTimeout = 10s;
    store_ = store::Store::Open((dir_ / "data").string());
    app_ = NewApp(store_, url_.empty() ? "http://127.0.0.1:9" : url_, page_.fn(), deps);
    return app_;
  }

  uiState state() { return AppProbe::snapshot(*app_); }
  int64_t genNow() { return AppProbe::gen(*app_); }
  store::State stored() {
    std::lock_guard lock(*store_);
    return store_->S;
  }

  // Signs in with `code` and waits for the refresh that follows.
  void signIn(const std::string& code = backend::test::kDemo) {
    size_t from = page_.count();
    app_->Login(code);
    auto at = page_.waitIndex(from, [](const nlohmann::json& j) { return j["busy"] == false; });
    ASSERT_TRUE(at) << "sign-in did not finish";
    ASSERT_EQ(page_.since(*at)[0]["loggedIn"], true) << page_.since(*at)[0].dump();
    ASSERT_TRUE(page_.waitIndex(*at + 1, [](const nlohmann::json&) { return true; })) << "no refresh after sign-in";
  }

  // Connects to the selected country and waits for "waiting".
  void connect() {
    size_t from = page_.count();
    app_->Connect();
    auto s = page_.waitFor(from, [](const nlohmann::json& j) { return j["status"] != "connecting"; });
    ASSERT_TRUE(s);
    ASSERT_EQ((*s)["status"], "waiting") << s->dump();
    connectedAt_ = clock_->now();
  }

  // One tick of the monitor: moves the clock by `d` and waits until the
  // monitor has read the statistics, applied them and gone back to sleep.
  // Its own sleep is awaited: the monitor of a connection just abandoned
  // may still be asleep, on its way out.
  void tick(Clock::Duration d = 1s) {
    auto wake = AppProbe::monitorWake(*app_);
    ASSERT_TRUE(wake) << "no connection has been made";
    size_t calls = tun_->statsCalls();
    clock_->advance(d);
    ASSERT_TRUE(tun_->awaitStatsCalls(calls + 1));
    clock_->awaitSleeping(wake.get());
  }
  // The wall time at monotonic time `t`.
  Clock::WallTime wallAt(Clock::TimePoint t) {
    return clock_->wallNow() + std::chrono::duration_cast<Clock::WallTime::duration>(t - clock_->now());
  }
  // Ticks until `at` has passed since the tunnel start.
  void tickTo(Clock::Duration at) {
    while (clock_->now() < connectedAt_ + at) tick();
  }

  // Requests the backend has logged with this method and path.
  int requests(const std::string& methodAndPath) {
    std::ifstream in(dir_ / "backend.log");
    int n = 0;
    for (std::string line; std::getline(in, line);)
      if (line.find(" " + methodAndPath + " ") != std::string::npos) ++n;
    return n;
  }
  // The count once it has reached `n` (the backend logs a request after its
  // answer has gone), or whatever it is after a generous wait.
  int awaitRequests(const std::string& methodAndPath, int n) {
    if (!backend_) return requests(methodAndPath);
    return backend_->awaitLines(" " + methodAndPath + " ", n);
  }
  std::string logText() {
    std::ifstream in(logPath_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  backend::test::ApiClient admin() { return backend::test::ApiClient(url_); }
  // Sets the backend's fault plan for the next `count` API requests.
  void faults(const nlohmann::json& plan) {
    auto a = admin().admin("POST", "faults", plan);
    ASSERT_EQ(a.status, 200) << a.body;
  }
  // Waits until the planned faults have all been taken by requests.
  void awaitFaultsTaken() {
    auto a = admin().admin("GET", "faults?wait_ms=25000");
    ASSERT_TRUE(a.json().is_object() && a.json()["count"].is_null()) << "the planned request never came: " << a.body;
  }
  // Ends the stored session at the backend, as an expiry would.
  void expireSession() {
    backend::test::ApiClient c(url_);
    c.setToken(stored().Token);
    ASSERT_EQ(c.call("POST", "logout", nlohmann::json::object()).status, 204);
  }
  // Waits until the background tasks but `keep` have ended (the monitor
  // is one while connected); a refresh ends before its task does.
  void awaitTasksEnded(size_t keep = 0) {
    AppProbe::awaitRunning(*app_, keep);
    EXPECT_FALSE(AppProbe::refreshing(*app_));
  }

  fs::path dir_;
  std::string logPath_;
  std::string url_;
  std::unique_ptr<ServerProcess> backend_;
  Page page_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kT0);
  std::shared_ptr<ScriptedTunnel> tun_ = std::make_shared<ScriptedTunnel>();
  std::shared_ptr<store::Store> store_;
  std::shared_ptr<App> app_;
  Clock::TimePoint connectedAt_{};
};

}  // namespace tv::app::test
