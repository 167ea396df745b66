// The WebKitGTK host with a real browser on a (virtual) display.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "display.h"
#include "shell/bridge.h"
#include "shell/webview.h"

namespace tv::shell {
namespace {

bool displayReady = false;

class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Root in a container: no sandbox, no GPU compositing.
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    displayReady = testing::ensureDisplay();
  }
  void TearDown() override { testing::stopDisplay(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// Ends the window loop from another thread when a test hangs.
class Watchdog {
 public:
  Watchdog(WebView& view, std::chrono::seconds limit)
      : thread_([this, &view, limit] {
          std::unique_lock lock(mu_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            fired = true;
            view.destroy();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  std::atomic<bool> fired{false};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

class WebViewGtk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!displayReady) GTEST_SKIP() << "no display and Xvfb could not be started";
    char tmpl[] = "/tmp/tv-webview-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dataDir = tmpl;
    auto made = createWebView({.debug = false, .dataFolder = dataDir, .autoFocus = true, .title = "Tavrin VPN test",
                               .width = 420, .height = 740, .iconId = 1, .center = true});
    if (!made) GTEST_SKIP() << made.error().text();
    view = std::move(*made);
    ASSERT_TRUE(view->bind("report", std::function<void(const std::string&)>([this](const std::string& s) {
      reported = s;
      view->destroy();
    })));
  }
  void TearDown() override {
    view.reset();
    if (!dataDir.empty()) std::filesystem::remove_all(dataDir);
  }
  // Runs the window loop until the page reports (or the watchdog ends it).
  void runLoop(std::chrono::seconds limit = std::chrono::seconds(60)) {
    Watchdog dog(*view, limit);
    view->run();
    ASSERT_FALSE(dog.fired) << "the page did not report in time";
  }

  std::string dataDir;
  std::unique_ptr<WebView> view;
  std::string reported;
};

TEST_F(WebViewGtk, CallsResolveAndRejectWithArgumentsAsJson) {
  std::string echoed;
  std::vector<bool> flags;
  ASSERT_TRUE(view->bind("echo", std::function<void(const std::string&)>([&](const std::string& s) { echoed = s; })));
  ASSERT_TRUE(view->bind("state", std::function<Json()>([] { return Json{R"({"a":[1,2],"s":"x\u003cy"})"}; })));
  ASSERT_TRUE(view->bind("flag", std::function<void(bool)>([&](bool b) { flags.push_back(b); })));
  EXPECT_FALSE(view->bind("flag", std::function<void(bool)>([](bool) {})));
  // The functions exist already for the page's first script.
  view->setPage(R"(<!doctype html><html><head><script>
(async () => {
  const out = [];
  const r = async (p) => { try { out.push("ok:" + JSON.stringify(await p)); } catch (e) { out.push("err:" + e); } };
  await r(echo("h\u00e9llo \u2603 \"q\" <\/script>"));
  await r(state());
  await r(flag(true));
  await r(flag(false));
  await r(echo());
  await r(echo("a", "b"));
  await r(echo(5));
  await r(flag("yes"));
  report(out.join("\n"));
})();
</script></head><body></body></html>)");
  runLoop();
  EXPECT_EQ(reported,
            "ok:null\n"
            "ok:{\"a\":[1,2],\"s\":\"x<y\"}\n"
            "ok:null\n"
            "ok:null\n"
            "err:echo: wrong number of arguments: 1 expected, 0 given\n"
            "err:echo: wrong number of arguments: 1 expected, 2 given\n"
            "err:echo: the argument must be a text\n"
            "err:flag: the argument must be true or false");
  EXPECT_EQ(echoed, "h\xc3\xa9llo \xe2\x98\x83 \"q\" </script>");
  EXPECT_EQ(flags, (std::vector<bool>{true, false}));
}

TEST_F(WebViewGtk, TasksQueuedByACallRunBeforeItsPromiseSettles) {
  auto push = makePush(*view);
  ASSERT_TRUE(view->bind("work", std::function<void()>([&] {
    view->dispatch([&] { view->evaluate("seen.push('task1')"); });
    push("seen.push('push')");
    view->dispatch([&] { view->evaluate("seen.push('task2')"); });
  })));
  view->setPage(R"(<!doctype html><script>
window.seen = [];
work().then(() => { seen.push("resolved"); report(seen.join(",")); });
seen.push("called");
</script>)");
  runLoop();
  EXPECT_EQ(reported, "called,task1,push,task2,resolved");
}

TEST_F(WebViewGtk, DispatchFromOtherThreadsRunsInOrderOnTheWindowThread) {
  const auto windowThread = std::this_thread::get_id();
  std::atomic<bool> looping{false};
  bool earlyTaskWaited = false;
  // Queued before the loop runs: it must wait for the loop.
  view->dispatch([&] { earlyTaskWaited = looping.load(); });

  constexpr int kTasks = 300;
  std::atomic<int> offThread{0};
  std::thread worker;
  ASSERT_TRUE(view->bind("ready", std::function<void()>([&] {
    worker = std::thread([&] {
      for (int i = 0; i < kTasks; i++)
        view->dispatch([&, i] {
          if (std::this_thread::get_id() != windowThread) offThread++;
          view->evaluate("n.push(" + std::to_string(i) + ")");
        });
      view->dispatch([&] { view->evaluate("report(n.length + ':' + n.every((v, i) => v === i))"); });
    });
  })));
  view->setPage("<!doctype html><script>window.n = []; ready();</script>");
  looping = true;
  runLoop();
  worker.join();
  EXPECT_TRUE(earlyTaskWaited);
  EXPECT_EQ(offThread.load(), 0);
  EXPECT_EQ(reported, std::to_string(kTasks) + ":true");
}

TEST_F(WebViewGtk, EvaluateAndBindIntoTheCurrentPage) {
  ASSERT_TRUE(view->bind("ready", std::function<void()>([&] {
    // Bound after the page was set: it appears in the current page too.
    ASSERT_TRUE(view->bind("late", std::function<Json()>([] { return Json{"42"}; })));
    view->evaluate("late().then(v => report(document.title + ':' + v))");
  })));
  view->setPage("<!doctype html><title>page</title><body onload='ready()'></body>");
  runLoop();
  EXPECT_EQ(reported, "page:42");
}

TEST_F(WebViewGtk, DestroyBeforeRunEndsTheLoopAtOnce) {
  view->destroy();
  auto start = std::chrono::steady_clock::now();
  view->run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  view->destroy();  // harmless after run has returned
  view->dispatch([] {});
}

}  // namespace
}  // namespace tv::shell
