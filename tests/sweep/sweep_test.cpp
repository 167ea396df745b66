// The fault sweep over the controller's flows on the simulated Windows.
// In the tests: every procedure at its first occurrence in each flow. With
// TAVRIN_SWEEP=every (tests/sweep/sweep.sh): every occurrence, and a table
// per flow.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/app_probe.h"
#include "app/flow_fixture.h"
#include "app/manual_clock.h"
#include "app/scripted_tunnel.h"
#include "backend/demo_codes.h"
#include "backend/server_process.h"
#include "shell/instance_guard.h"
#include "shell/process.h"
#include "sim/base/control.h"
#include "sim/faults.h"
#include "sim/net/net_control.h"
#include "sim/ui/ui_control.h"
#include "sim/wfp/wfp_control.h"
#include "store/store.h"
#include "sweep/sweep.h"
#include "sys/admin_files.h"
#include "sys/log.h"
#include "sys/winapi.h"
#include "wintun/install.h"

namespace tv::sweep {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::test::Page;

constexpr auto kBound = 60s;

// What the simulated Windows holds that a flow must give back.
struct Holdings {
  size_t handles, memory, globalBlocks, attributeLists, fwpMemory, fwpSessions, mibTables, notifications, shellObjects;
  static Holdings now() {
    return {sim::control::openHandles(),      sim::control::liveAllocations(), sim::control::liveGlobalBlocks(),
            sim::control::liveAttributeLists(), sim::wfp::liveAllocations(),    sim::wfp::openSessions(),
            sim::net::control::liveMibTables(), sim::net::control::liveNotifications(),
            sim::control::liveDesktopShellObjects()};
  }
};

// One run's world: a simulated Windows of its own, the store's folder, the
// controller and its page.
struct World {
  fs::path root;
  fs::path data;
  std::string logPath;
  Holdings before{};
  Page page;
  std::shared_ptr<app::ManualClock> clock = std::make_shared<app::ManualClock>(app::test::kT0);
  std::shared_ptr<app::test::ScriptedTunnel> tun = std::make_shared<app::test::ScriptedTunnel>();
  std::shared_ptr<store::Store> st;
  std::shared_ptr<app::App> app;
  std::set<std::string> secrets;  // texts that must never be in the state file

  explicit World(const fs::path& base) {
    root = base / ("run-" + std::to_string(std::random_device{}()));
    data = root / "data";
    fs::create_directories(data);
    sim::control::setRoot(root.string());
    sim::control::resetDefaults();
    sim::control::captureShell(true);
    sim::wfp::reset();
    sim::control::setHostName("test-pc");
    logPath = (root / "flow.log").string();
    log::setOutput(std::fopen(logPath.c_str(), "a"));
    // The process holds its data folder open for as long as it runs (so it
    // cannot be swapped): that handle is the process's, not the flow's.
    const std::string_view entries[] = {"state.json", "state.json.tmp"};
    (void)sys::adminfiles::secureFolder(data.string(), entries, {});
    before = Holdings::now();
  }
  ~World() {
    if (app) shutdown();
    log::setOutput(nullptr);
    sim::control::resetDefaults();
    sim::control::clearMessageBoxes();
    sim::control::clearShellExecutions();
    sim::control::setRoot(std::nullopt);
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void makeApp(const std::string& url) {
    st = store::Store::Open(data.string());
    app::Deps deps;
    deps.tunnel = tun;
    deps.clock = clock;
    deps.apiTimeout = 10s;
    app = app::NewApp(st, url, page.fn(), deps);
    page.fn()(std::string("window.tvUpdate && window.tvUpdate(") + app::toJSON(app->Init()) + ")");
  }
  void settle() { app::AppProbe::awaitNoTasks(*app); }
  void shutdown() {
    noteSecrets();
    app->Shutdown();
    app.reset();
  }
  // The secrets the store holds now.
  void noteSecrets() {
    if (!st) return;
    std::lock_guard lock(*st);
    if (!st->S.Token.empty()) secrets.insert(st->S.Token);
    if (!st->S.PrivateKey.empty()) secrets.insert(st->S.PrivateKey);
  }
  nlohmann::json last() { return page.last(); }
  bool signIn(const std::string& code = backend::test::kDemo) {
    size_t from = page.count();
    app->Login(code);
    if (!page.waitIndex(from, [](const nlohmann::json& j) { return j["busy"] == false; })) return false;
    settle();
    return true;
  }
  size_t logLines() {
    log::setOutput(std::fopen(logPath.c_str(), "a"));  // flushes what was written
    std::ifstream in(logPath);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
};

std::string pageOutcome(const nlohmann::json& j) {
  if (j.is_null()) return "nothing shown";
  std::string s = j["loggedIn"] == true ? "signed in" : "signed out";
  if (j.contains("error") && !j["error"].is_null()) s += ", error " + j["error"]["code"].get<std::string>();
  return s;
}
bool pageShowsError(const nlohmann::json& j) { return j.is_object() && j.contains("error") && !j["error"].is_null(); }

class Sweep : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base_ = fs::temp_directory_path() / ("tv-sweep-" + std::to_string(std::random_device{}()));
    fs::create_directories(base_);
    backend_ = new backend::test::ServerProcess(
        std::vector<std::string>{"--data", TAVRIN_BACKEND_DEMO, "--max-failures", "0"},
        (base_ / "backend.log").string());
  }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  void SetUp() override { ASSERT_TRUE(backend_->started()); }

  static Depth depth() {
    const char* d = std::getenv("TAVRIN_SWEEP");
    return d && std::string(d) == "every" ? Depth::Every : Depth::First;
  }

  // The checks every flow shares, on what the run left.
  void sharedChecks(RunResult& r) {
    World& w = *world_;
    Holdings now = Holdings::now();
    auto leak = [&](const char* what, size_t before, size_t after) {
      if (after != before)
        r.violations.push_back({"leak", std::string(what) + " " + std::to_string(before) + " -> " +
                                            std::to_string(after)});
    };
    leak("handles", w.before.handles, now.handles);
    leak("memory blocks", w.before.memory, now.memory);
    leak("global memory blocks", w.before.globalBlocks, now.globalBlocks);
    leak("attribute lists", w.before.attributeLists, now.attributeLists);
    leak("engine memory", w.before.fwpMemory, now.fwpMemory);
    leak("engine sessions", w.before.fwpSessions, now.fwpSessions);
    leak("MIB tables", w.before.mibTables, now.mibTables);
    leak("change notifications", w.before.notifications, now.notifications);
    leak("desktop shell objects", w.before.shellObjects, now.shellObjects);
    if (fs::exists(w.data / "state.json.tmp"))
      r.violations.push_back({"state file", "the temporary file was left behind"});
    if (fs::exists(w.data / "state.json")) {
      std::ifstream in(w.data / "state.json");
      std::string text((std::istreambuf_iterator<char>(in)), {});
      if (!nlohmann::json::accept(text)) r.violations.push_back({"state file", "not whole: " + text.substr(0, 80)});
      for (const auto& s : w.secrets)
        if (!s.empty() && text.find(s) != std::string::npos)
          r.violations.push_back({"secret", "a secret is in the state file in the clear"});
    }
    if (r.outcome != "stopped") r.failedVisibly |= pageShowsError(w.last());
  }

  FlowReport sweep(Flow flow) {
    auto teardown = flow.teardown;
    flow.teardown = [this, teardown] {
      if (teardown) teardown();
      world_.reset();
    };
    auto run = flow.run;
    flow.run = [this, run](RunResult& r) {
      size_t before = world_->logLines();
      run(r);
      if (world_->app) world_->shutdown();
      r.logLines = world_->logLines() - before;
    };
    auto report = sweepFlow(flow, depth(), [this](RunResult& r) { sharedChecks(r); }, kBound);
    std::cout << formatReport(report) << std::flush;
    return report;
  }
  void newWorld() { world_ = std::make_unique<World>(base_); }
  World& w() { return *world_; }
  std::string url() const { return backend_->url(); }

  static inline fs::path base_;
  static inline backend::test::ServerProcess* backend_ = nullptr;
  std::unique_ptr<World> world_;
};

void expectNoViolations(const FlowReport& r) {
  size_t total = 0;
  for (auto& [k, n] : r.violationsByKind) total += n;
  EXPECT_EQ(total, 0u) << formatReport(r);
  EXPECT_GT(r.runs, 0u);
}

TEST_F(Sweep, SignIn) {
  Flow f{"sign-in",
         [this] {
           newWorld();
           w().makeApp(url());
           w().settle();
           return true;
         },
         [this](RunResult& r) {
           sim::faults::step("sign-in");
           if (!w().signIn()) r.violations.push_back({"hang", "sign-in never finished"});
           auto j = w().last();
           r.outcome = pageOutcome(j);
           {
             std::lock_guard lock(*w().st);
             if (j["loggedIn"] == true && w().st->S.Token.empty())
               r.violations.push_back({"untrue", "signed in without a session"});
           }
           sim::faults::step("shutdown");
         },
         nullptr};
  expectNoViolations(sweep(f));
}

TEST_F(Sweep, SignOut) {
  Flow f{"sign-out",
         [this] {
           newWorld();
           w().makeApp(url());
           w().settle();
           return w().signIn() && w().last()["loggedIn"] == true;
         },
         [this](RunResult& r) {
           sim::faults::step("sign-out");
           w().noteSecrets();
           size_t from = w().page.count();
           w().app->Logout();
           if (!w().page.waitIndex(from, [](const nlohmann::json& j) { return j["busy"] == false; }))
             r.violations.push_back({"hang", "sign-out never finished"});
           w().settle();
           auto j = w().last();
           r.outcome = pageOutcome(j);
           {
             std::lock_guard lock(*w().st);
             if (j["loggedIn"] == false && !w().st->S.Token.empty())
               r.violations.push_back({"untrue", "shown signed out while the session is kept"});
           }
           sim::faults::step("shutdown");
         },
         nullptr};
  expectNoViolations(sweep(f));
}

TEST_F(Sweep, StartUp) {
  Flow f{"start-up",
         [this] {
           // A user who signed in before.
           newWorld();
           w().makeApp(url());
           w().settle();
           bool ok = w().signIn() && w().last()["loggedIn"] == true;
           w().shutdown();
           w().st.reset();
           return ok;
         },
         [this](RunResult& r) {
           std::string dir = w().data.string();
           sim::faults::step("data folder");
           shell::setupLog(dir);
           log::setOutput(std::fopen(w().logPath.c_str(), "a"));  // the checks read this one
           sim::faults::step("instance guard");
           auto mutex = sys::createMutex("Local\\TavrinVPN.SingleInstance");
           {
             auto guard = shell::InstanceGuard::take(mutex && mutex->alreadyExists);
             if (guard.anotherRuns()) {
               r.outcome = "stopped";
               r.failedVisibly = true;
               r.violations.push_back({"untrue", "another instance seen where none runs"});
               return;
             }
             sim::faults::step("wintun");
             if (auto p = wintun::installWintun(); !p) {
               r.outcome = "stopped";  // the start-up stops with a message box
               r.failedVisibly = true;
               return;
             }
             sim::faults::step("store and page");
             w().makeApp(url());
             w().settle();
             auto j = w().last();
             r.outcome = pageOutcome(j);
             std::lock_guard lock(*w().st);
             if (j["loggedIn"] == true && w().st->S.Token.empty())
               r.violations.push_back({"untrue", "signed in without a session"});
             sim::faults::step("shutdown");
           }
         },
         nullptr};
  expectNoViolations(sweep(f));
}

}  // namespace
}  // namespace tv::sweep
