#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>

#include "api/http_server.h"
#include "app/app.h"
#include "app/app_probe.h"
#include "app/manual_clock.h"
#include "sim/fixture.h"
#include "store/statefile.h"
#include "sys/base64.h"

#ifndef _WIN32
#include "sim/base/control.h"
#endif

namespace tv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const Clock::WallTime kStart = Clock::WallTime(std::chrono::milliseconds(1700000000123));

// Collects what the controller pushes to the page.
struct Page {
  std::mutex mu;
  std::condition_variable pushed;
  std::vector<std::string> texts;
  Push fn() {
    return [this](std::string t) {
      std::lock_guard lock(mu);
      texts.push_back(std::move(t));
      pushed.notify_all();
    };
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mu);
    return texts;
  }
  void awaitCount(size_t n) {
    std::unique_lock lock(mu);
    pushed.wait(lock, [&] { return texts.size() >= n; });
  }
  // Whether a state holding `part` was pushed within a generous bound.
  bool awaitText(const std::string& part) {
    std::unique_lock lock(mu);
    return pushed.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const auto& t : texts)
        if (t.find(part) != std::string::npos) return true;
      return false;
    });
  }
};

// The store's folder is a part of the test's own folder.
class AppTest : public tv::test::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    dir_ = fs::path(root_) / "data";
    ASSERT_TRUE(fs::create_directory(dir_));
  }
  void TearDown() override {
    answer_.release();
    if (app_) {
      // No task of the controller may outlive the test's page.
      app_->Shutdown();
      std::weak_ptr<App> weak = app_;
      app_.reset();
      EXPECT_TRUE(weak.expired()) << "a background task still holds the controller";
    }
    SimTest::TearDown();
  }

  // Writes a state file; `secret` true adds a readable token.
  void writeState(const std::string& fields, bool withToken) {
    std::string text = "{" + fields;
    if (withToken) {
      auto blob = store::protect(store::encodeSecrets("tok", "")).value();
      text += std::string(fields.empty() ? "" : ",") + "\"secret\":\"" + base64::encode(blob) + "\"";
    }
    text += "}";
    std::ofstream(dir_ / "state.json", std::ios::binary) << text;
  }

  std::shared_ptr<App> make(const std::string& url = "http://127.0.0.1:9", Deps deps = {}) {
    std::shared_ptr<store::Store> st = store::Store::Open(dir_.string());
    deps.clock = clock_;
    app_ = NewApp(st, url, page_.fn(), deps);
    return app_;
  }

  // A backend whose answers (503) wait until the test releases them.
  struct HeldAnswers {
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    bool released = false;
    void release() {
      if (!released) gate.set_value();
      released = true;
    }
  };

  fs::path dir_;
  Page page_;
  HeldAnswers answer_;
  std::unique_ptr<tv::testing::HTTPServer> backend_;
  std::shared_ptr<App> app_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kStart);
};

TEST_F(AppTest, InitialStateFromTheStore) {
  writeState(R"("user_name":"Ali","country":"de","lang":"fr","kill_switch":false)", true);
  backend_ = std::make_unique<tv::testing::HTTPServer>([gate = answer_.opened](const tv::testing::Request&) {
    gate.wait();
    return tv::testing::Reply{503, ""};
  });
  auto a = make(backend_->url());
  EXPECT_TRUE(page_.all().empty());  // NewApp emits nothing
  uiState s = a->Init();
  // The refresh that Init started waits for its answer, so nothing pushed
  // so far can have come from anywhere but NewApp and Init.
  EXPECT_TRUE(page_.all().empty());
  EXPECT_EQ(s.Version, "1.0.1");
  EXPECT_EQ(s.Lang, "fr");
  EXPECT_TRUE(s.LoggedIn);
  EXPECT_EQ(s.UserName, "Ali");
  EXPECT_EQ(s.Selected, "de");
  EXPECT_EQ(s.Status, ConnStatus::Off);
  EXPECT_FALSE(s.KillSwitch);
  EXPECT_EQ(s.NowMs, 1700000000123);
  // The refresh emits once its answer has come.
  answer_.release();
  page_.awaitCount(1);
  EXPECT_NE(page_.all()[0].find(R"("error":{"code":"generic"})"), std::string::npos) << page_.all()[0];
}

// The refresh of a signed-in Init may still run when the window closes:
// Shutdown cancels its request, returns only once the refresh has ended, and
// nothing reaches the page afterwards. The backend never answers before
// Shutdown returns and requests may take ten minutes, so a Shutdown that did
// not cancel would wait out its bound and find the refresh still running.
TEST_F(AppTest, ShutdownCancelsTheRefreshAndEndsEmission) {
  writeState("", true);
  std::atomic<bool> asked{false};
  std::promise<void> arrived;
  backend_ = std::make_unique<tv::testing::HTTPServer>(
      [gate = answer_.opened, &asked, &arrived](const tv::testing::Request&) {
        if (!asked.exchange(true)) arrived.set_value();
        gate.wait();
        return tv::testing::Reply{503, ""};
      });
  Deps deps;
  deps.apiTimeout = std::chrono::minutes(10);
  auto a = make(backend_->url(), deps);
  a->Init();
  arrived.get_future().wait();
  a->Shutdown();
  EXPECT_EQ(AppProbe::tasksRunning(*a), 0u);
  EXPECT_TRUE(page_.all().empty());
  answer_.release();
  a->Refresh();  // after Shutdown no task starts
  EXPECT_EQ(AppProbe::tasksStarted(*a), 1u);
}

TEST_F(AppTest, DefaultsWithoutAFile) {
  auto a = make();
  uiState s = a->Init();
  // Signed out, Init starts no refresh, so nothing can have been pushed.
  EXPECT_TRUE(page_.all().empty());
  EXPECT_FALSE(s.LoggedIn);
  EXPECT_TRUE(s.KillSwitch);  // absent means on
  EXPECT_FALSE(s.Lang.empty());
  std::string j = toJSON(s);
  for (const char* k : {R"("me":null)", R"("countries":null)", R"("error":null)"})
    EXPECT_NE(j.find(k), std::string::npos) << k;
}

TEST_F(AppTest, UnreadableSecretMeansSignedOut) {
  writeState(R"("user_name":"Ali","secret":"bm90IGEgYmxvYg==")", false);
  auto a = make();
  uiState s = a->Init();
  EXPECT_FALSE(s.LoggedIn);
  EXPECT_EQ(s.UserName, "Ali");
}

#ifndef _WIN32
TEST_F(AppTest, LanguageFromTheSystemIsNotStored) {
  sim::control::setUILanguage(0x0419);  // Russian
  auto a = make();
  EXPECT_EQ(a->Init().Lang, "ru");
  auto st = AppProbe::store(*a);
  std::lock_guard lock(*st);
  EXPECT_EQ(st->S.Lang, "");
  EXPECT_FALSE(fs::exists(dir_ / "state.json"));
}
#endif

TEST_F(AppTest, SnapshotAndPendingKillSwitch) {
  auto a = make();
  struct Case {
    ConnStatus status;
    bool killSwitch, ksActive, pending;
  } cases[] = {
      {ConnStatus::Off, true, false, false},         {ConnStatus::Off, false, true, false},
      {ConnStatus::Connecting, true, false, true},   {ConnStatus::Connecting, false, false, false},
      {ConnStatus::Waiting, false, true, true},      {ConnStatus::On, true, true, false},
  };
  for (const auto& c : cases) {
    AppProbe::editState(*a, [&](uiState& s) {
      s.Status = c.status;
      s.KillSwitch = c.killSwitch;
    });
    AppProbe::setKsActive(*a, c.ksActive);
    uiState s = AppProbe::snapshot(*a);
    EXPECT_EQ(s.KillSwitchPending, c.pending) << statusText(c.status) << c.killSwitch << c.ksActive;
    // The held state is left as it was.
    uiState held = AppProbe::state(*a);
    EXPECT_FALSE(held.KillSwitchPending);
    EXPECT_EQ(held.NowMs, 0);
  }
}

TEST_F(AppTest, EmitPushesTheSnapshotText) {
  auto a = make();
  clock_->advance(877ms);
  AppProbe::editState(*a, [](uiState& s) {
    s.Status = ConnStatus::Waiting;
    s.Since = 1;
    s.Error = uiError{"no_handshake", ""};
  });
  AppProbe::emit(*a);
  // The manual clock stands still, so a second snapshot is the same.
  EXPECT_EQ(page_.all().back(), pushText(AppProbe::snapshot(*a)));
  std::string text = page_.all().at(0);
  EXPECT_EQ(text.rfind("window.tvUpdate && window.tvUpdate({\"version\":\"1.0.1\"", 0), 0u);
  EXPECT_NE(text.find(R"("nowMs":1700000001000,)"), std::string::npos);
  EXPECT_NE(text.find(R"("error":{"code":"no_handshake"}})"), std::string::npos);
  EXPECT_EQ(text.back(), ')');
}

TEST_F(AppTest, WorkerRunsOperationsInOrderOneAtATime) {
  auto a = make();
  std::vector<int> seen;
  std::atomic<int> running{0};
  std::atomic<bool> overlap{false};
  std::promise<void> done;
  for (int i = 0; i < 20; ++i)
    AppProbe::enqueue(*a, [&, i] {
      if (running.fetch_add(1) != 0) overlap = true;
      seen.push_back(i);
      running.fetch_sub(1);
    });
  AppProbe::enqueue(*a, [&] { done.set_value(); });
  done.get_future().wait();
  EXPECT_FALSE(overlap);
  std::vector<int> want(20);
  for (int i = 0; i < 20; ++i) want[i] = i;
  EXPECT_EQ(seen, want);
}

TEST_F(AppTest, FullQueueNeitherBlocksNorDrops) {
  auto a = make();
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> ran{0};
  std::promise<void> done;
  AppProbe::enqueue(*a, [gate] { gate.wait(); });  // holds the worker
  for (size_t i = 0; i < 3 * AppProbe::kOpsRoom; ++i) AppProbe::enqueue(*a, [&] { ran++; });
  AppProbe::enqueue(*a, [&] { done.set_value(); });
  release.set_value();
  done.get_future().wait();
  EXPECT_EQ(ran.load(), static_cast<int>(3 * AppProbe::kOpsRoom));
}

TEST_F(AppTest, TokenGetterReadsTheStore) {
  writeState("", true);
  auto a = make();
  auto api = AppProbe::api(*a);
  ASSERT_TRUE(api->Token);
  EXPECT_EQ(api->Token(), "tok");
  {
    auto st = AppProbe::store(*a);
    std::lock_guard lock(*st);
    st->S.Token = "";
  }
  EXPECT_EQ(api->Token(), "");
  EXPECT_EQ(api->BaseURL, "http://127.0.0.1:9");
}

// A refresh still waiting for the old session's answer when the user signs
// out and in again: its answer is dropped, the old token's 401 signs nobody
// out, and it holds back no refresh of the new session.
TEST_F(AppTest, StaleRefreshAcrossSignOutAndIn) {
  writeState("", true);
  std::promise<void> arrived;
  backend_ = std::make_unique<tv::testing::HTTPServer>(
      [gate = answer_.opened, &arrived](const tv::testing::Request& r) {
        std::string auth = r.header("Authorization").value_or("");
        if (r.target == "/api/v1/me" && auth == "Bearer tok") {
          arrived.set_value();
          gate.wait();
          return tv::testing::Reply{401, R"({"error":"gone","reason":"auth"})"};
        }
        if (r.target == "/api/v1/auth") return tv::testing::Reply{200, R"({"token":"new","user":{"name":"Bea"}})"};
        if (r.target == "/api/v1/me") return tv::testing::Reply{200, R"({"user":{"name":"Bea"},"access":{"allowed":true}})"};
        if (r.target == "/api/v1/servers")
          return tv::testing::Reply{200, R"({"countries":[{"code":"de","name":"D","available":true,"allowed":true}]})"};
        return tv::testing::Reply{204, ""};
      });
  auto a = make(backend_->url());
  a->Init();
  arrived.get_future().wait();
  a->Logout();
  ASSERT_TRUE(page_.awaitText(R"("loggedIn":false,"busy":false)"));
  a->Login("ABCDEFGHJKLM");
  ASSERT_TRUE(page_.awaitText(R"("selected":"de")")) << "the new session's refresh was held back";
  answer_.release();
  AppProbe::awaitNoTasks(*a);
  uiState s = AppProbe::snapshot(*a);
  EXPECT_TRUE(s.LoggedIn);
  EXPECT_EQ(s.UserName, "Bea");
  EXPECT_EQ(s.Selected, "de");
  EXPECT_FALSE(s.Error);
  auto st = AppProbe::store(*a);
  std::lock_guard store(*st);
  EXPECT_EQ(st->S.Token, "new");
}

// Whether the worker got to a queued operation or not, once the App is gone
// nothing of its queue is left and the operation never runs later.
TEST_F(AppTest, DestroyedWhileAnOperationIsQueued) {
  auto a = make();
  app_.reset();
  auto token = std::make_shared<int>(0);
  std::atomic<int> ran{0};
  AppProbe::enqueue(*a, [token, &ran] { ran++; });
  a.reset();  // joins the worker
  int seen = ran.load();
  EXPECT_LE(seen, 1);
  EXPECT_EQ(token.use_count(), 1) << "the queued operation outlived the App";
  EXPECT_EQ(ran.load(), seen);
}

// An operation may hold the last reference to the App: the App then ends on
// the worker, which must not touch the App's memory afterwards (AddressSanitizer
// sees it when it does).
TEST_F(AppTest, LastOwnerDroppedByAnOperation) {
  auto a = make();
  app_.reset();
  std::promise<void> dropped;
  std::weak_ptr<App> weak = a;
  auto workerEnded = AppProbe::workerEnded(*a);
  AppProbe::enqueue(*a, [holder = a, &dropped]() mutable {
    holder.reset();
    dropped.set_value();
  });
  AppProbe::enqueue(*a, [] {});  // keeps the worker busy after the App has gone
  a.reset();
  dropped.get_future().wait();
  EXPECT_TRUE(weak.expired());
  // The detached worker's last steps, which AddressSanitizer watches.
  workerEnded();
}

TEST(SystemLang, EveryLanguageAndSubLanguage) {
  struct Case {
    uint16_t primary;
    const char* code;
  } cases[] = {{1, "ar"}, {4, "zh"}, {9, "en"}, {12, "fr"}, {25, "ru"}, {57, "hi"}, {67, "uz"}, {7, "uz"}, {0, "uz"}};
  for (const auto& c : cases)
    for (uint16_t sub : {0, 1, 2, 3, 4, 5, 0x3f})
      EXPECT_EQ(langForId(static_cast<uint16_t>(sub << 10 | c.primary)), c.code) << c.primary << "/" << sub;
}

#ifndef _WIN32
TEST(SystemLang, AsksWindows) {
  std::pair<uint16_t, const char*> cases[] = {{0x0804, "zh"}, {0x0404, "zh"}, {0x0c01, "ar"}, {0x0809, "en"},
                                              {0x040c, "fr"}, {0x0419, "ru"}, {0x0439, "hi"}, {0x0443, "uz"},
                                              {0x0843, "uz"}, {0x0407, "uz"}};
  for (auto [id, code] : cases) {
    sim::control::setUILanguage(id);
    EXPECT_EQ(systemLang(), code) << id;
  }
  sim::control::setUILanguage(std::nullopt);
}
#endif

}  // namespace
}  // namespace tv::app
