// The WebKitGTK host with a real browser on a (virtual) display.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "api/http_server.h"
#include "display.h"
#include "shell/bridge.h"
#include "shell/webview.h"
#include "shell/window_fit.h"
#include "sim/ui/ui_control.h"
#include "sys/log.h"
#include "sys/winapi.h"
#include "ui/page.h"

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
    // The display is there: a view that cannot be made is a broken host.
    ASSERT_TRUE(made) << made.error().text();
    view = std::move(*made);
    ASSERT_TRUE(view->bind("report", std::function<void(const std::string&)>([this](const std::string& s) {
      reported = s;
      if (afterReport)
        afterReport();
      else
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
  std::function<void()> afterReport;  // instead of closing the window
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

TEST_F(WebViewGtk, FitWindowSizesAndCentresTheRealWindow) {
  // The simulated Windows knows the window by its title, and its answers
  // about DPI and work area decide the real window's size and place.
  void* hwnd = sys::findWindow("Tavrin VPN test");
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(hwnd, view->handle());
  sim::control::setMonitor({0, 0, 1280, 1024}, {0, 0, 1280, 1000});
  sim::control::setWindowDpi(hwnd, 144);

  std::optional<sim::control::WindowState> state;
  ASSERT_TRUE(view->bind("ready", std::function<void()>([&] {
    fitWindow(*view, 420, 740);  // 630 by 928 (1000 - 72), centred: 325, 36
  })));
  ASSERT_TRUE(view->bind("sized", std::function<void()>([&] {
    state = sim::control::windowState(hwnd);
    view->destroy();
  })));
  // The page sees the size once the display server has resized the window.
  view->setPage(R"(<!doctype html><script>
function check() { if (innerWidth === 630 && innerHeight === 928) sized(); }
addEventListener("resize", check);
addEventListener("load", () => ready().then(check));
</script>)");
  runLoop();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->rect, (sys::Rect{325, 36, 955, 964}));
  EXPECT_EQ(state->title, "Tavrin VPN test");
}

// The controller as the page reaches it, with a signed-in state.
class PageTarget : public BridgeTarget {
 public:
  std::string InitJSON() override {
    ops.push_back("Init");
    if (onInit) onInit();
    int64_t nowMs = static_cast<int64_t>(std::time(nullptr)) * 1000;
    auto now = std::to_string(nowMs), ends = std::to_string(nowMs + 12 * 86400000LL + 3600000);
    return R"({"version":"1.0.1","lang":"en","loggedIn":true,"busy":false,"userName":"Aziza Karimova",)"
           R"("me":{"allowed":true,"subscription":{"planName":"Pro","endsAt":)" + ends + R"(,)"
           R"("quotaBytes":107374182400,"usedBytes":26843545600,"maxDevices":3}},)"
           R"("countries":[{"code":"DE","name":"Germany","available":true,"allowed":true},)"
           R"({"code":"NL","name":"Netherlands","available":true,"allowed":true}],)"
           R"("selected":"DE","status":"off","since":0,"nowMs":)" + now +
           R"(,"rx":0,"tx":0,"killSwitch":true,"killSwitchPending":false,"error":null})";
  }
  void Login(const std::string& c) override { ops.push_back("Login " + c); }
  void Refresh() override { ops.push_back("Refresh"); }
  void Select(const std::string& c) override { ops.push_back("Select " + c); }
  void Connect() override { op("Connect"); }
  void Disconnect() override { ops.push_back("Disconnect"); }
  void Logout() override { ops.push_back("Logout"); }
  void SetLang(const std::string& l) override { ops.push_back("SetLang " + l); }
  void SetKillSwitch(bool on) override { op(on ? "SetKillSwitch on" : "SetKillSwitch off"); }
  void Dismiss() override { ops.push_back("Dismiss"); }
  std::vector<std::string> ops;
  std::function<void()> onInit;
  std::function<void(const std::string&)> onOp;

 private:
  void op(const std::string& what) {
    ops.push_back(what);
    if (onOp) onOp(what);
  }
};

TEST_F(WebViewGtk, ThePageReachesTheControllerThroughTheBridge) {
  PageTarget target;
  LinkOpener links([](const std::string&) {});  // no link is opened here
  ASSERT_TRUE(bindBridge(*view, target, links));
  fitWindow(*view, 420, 740);
  // Once the page has asked for its first state, press the power button and
  // the kill switch row as a user would. The task queued here runs before
  // the call's promise is settled, and queues the presses after it, so the
  // page has rendered the state by then.
  target.onInit = [&] {
    view->dispatch([&] {
      view->dispatch([&] {
        view->evaluate(R"(document.getElementById("powerBtn").click();
                          document.getElementById("ksRow").click();)");
      });
    });
  };
  // The last press reached the controller: let the page report what it shows.
  target.onOp = [&](const std::string& op) {
    if (op.starts_with("SetKillSwitch")) view->evaluate("report(document.getElementById('planName').textContent)");
  };
  view->setPage(ui::page());

  std::filesystem::create_directories(TV_ARTIFACTS_DIR);
  std::string shot = std::string(TV_ARTIFACTS_DIR) + "/main-en.png";
  std::filesystem::remove(shot);
  std::thread shooter;
  bool shotTaken = false;
  afterReport = [&] {
    // The window thread must keep drawing while the picture is taken.
    shooter = std::thread([&] {
      auto r = sys::getWindowRect(view->handle());
      if (r) shotTaken = testing::screenshot(shot, *r);
      view->destroy();
    });
  };
  Watchdog dog(*view, std::chrono::seconds(60));
  view->run();
  if (shooter.joinable()) shooter.join();
  ASSERT_FALSE(dog.fired);
  EXPECT_EQ(reported, "Aziza Karimova \u00b7 Pro");
  EXPECT_EQ(target.ops, (std::vector<std::string>{"Init", "Connect", "SetKillSwitch off"}));
  EXPECT_TRUE(shotTaken) << "no screenshot at " << shot;
}

// The page's web process: the child of this process that WebKit started for it.
pid_t webProcess() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status"), cmdline(entry.path() / "cmdline");
    std::string line, ppid;
    while (std::getline(status, line))
      if (line.starts_with("PPid:")) ppid = line.substr(line.find_first_of("0123456789"));
    std::string cmd((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (ppid == std::to_string(getpid()) && cmd.find("WebKitWebProcess") != std::string::npos) return std::stoi(name);
  }
  return -1;
}

bool alive(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("State:")) return line.find('Z') == std::string::npos;
  return false;
}

// Hands every log line to `seen` on a thread of its own, through a pipe, for
// the life of the object.
class LogWatch {
 public:
  explicit LogWatch(std::function<void(const std::string&)> seen) {
    int fds[2];
    // Not inherited: a web process holding the write end would keep the
    // reader from ever seeing the end.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    log::setOutput(fdopen(fds[1], "w"));
    reader_ = std::thread([fd = fds[0], seen = std::move(seen)] {
      std::string line;
      char c;
      while (read(fd, &c, 1) == 1) {
        if (c != '\n') {
          line += c;
          continue;
        }
        seen(line);
        line.clear();
      }
      close(fd);
    });
  }
  ~LogWatch() {
    log::setOutput(nullptr);  // closes the pipe: the reader ends
    if (reader_.joinable()) reader_.join();
  }

 private:
  std::thread reader_;
};

constexpr const char* kStartingPage =
    "<!doctype html><script>addEventListener('load', () => started());</script><body>page</body>";

TEST_F(WebViewGtk, APageWhoseProcessDiesIsShownAgainInANewProcessAndWorks) {
  std::vector<pid_t> processes;
  ASSERT_TRUE(view->bind("started", std::function<void()>([&] {
    processes.push_back(webProcess());
    if (processes.size() == 1) {
      // As a crash or the out-of-memory killer would.
      ASSERT_GT(processes[0], 0) << "no web process found";
      kill(processes[0], SIGKILL);
      return;
    }
    view->evaluate("report(document.body.textContent)");
  })));
  view->setPage(kStartingPage);
  runLoop();
  ASSERT_EQ(processes.size(), 2u);
  EXPECT_NE(processes[1], processes[0]);
  EXPECT_GT(processes[1], 0);
  EXPECT_FALSE(alive(processes[0]));
  EXPECT_EQ(reported, "page");
}

TEST_F(WebViewGtk, APageWhoseProcessDiesAtOnceIsShownAgainOnlyAsOftenAsTheLimitSays) {
  std::set<pid_t> processes;
  int starts = 0;
  std::atomic<bool> gaveUp{false};
  LogWatch watch([&](const std::string& line) {
    if (line.find("is not shown again") == std::string::npos) return;
    gaveUp = true;
    view->destroy();
  });
  ASSERT_TRUE(view->bind("started", std::function<void()>([&] {
    ++starts;
    pid_t p = webProcess();
    processes.insert(p);
    if (p > 0) kill(p, SIGKILL);
  })));
  view->setPage(kStartingPage);
  runLoop();
  EXPECT_TRUE(gaveUp);
  EXPECT_EQ(starts, 1 + PageRestarts::kLimit);
  EXPECT_EQ(processes.size(), static_cast<size_t>(starts));
  EXPECT_FALSE(processes.contains(-1));
}

// A site on 127.0.0.1 that the view must never reach: its first request
// ends the test's window loop.
class Elsewhere {
 public:
  explicit Elsewhere(WebView& view)
      : server_([this, &view](const tv::testing::Request& r) {
          {
            std::lock_guard lock(mu_);
            reached_.push_back(r.target);
          }
          view.destroy();
          return tv::testing::Reply{.body = "<!doctype html><p>elsewhere</p>", .contentType = "text/html"};
        }) {}
  std::string url() const { return server_.url(); }
  std::vector<std::string> reached() {
    std::lock_guard lock(mu_);
    return reached_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> reached_;
  tv::testing::HTTPServer server_;
};

// Runs `steps` one after the other on the window thread: the first at once,
// each next one once the host has logged that it stopped a navigation.
class AfterEachStop {
 public:
  AfterEachStop(WebView& view, std::vector<std::string> steps)
      : view_(view), steps_(std::move(steps)), watch_([this](const std::string& line) {
          if (line.find(" stopped") == std::string::npos) return;
          size_t n = ++stopped_;
          if (n < steps_.size()) view_.dispatch([this, n] { view_.evaluate(steps_[n]); });
        }) {}
  void start() { view_.evaluate(steps_[0]); }
  size_t stopped() const { return stopped_; }

 private:
  WebView& view_;
  std::vector<std::string> steps_;
  std::atomic<size_t> stopped_{0};
  LogWatch watch_;
};

TEST_F(WebViewGtk, ThePageStaysThePageAndStillAnswers) {
  Elsewhere site(*view);
  const std::string u = "'" + site.url();
  PageTarget target;
  LinkOpener links([](const std::string&) {});  // no link is opened here
  ASSERT_TRUE(bindBridge(*view, target, links));
  // As a script of the page, a link in it or a page that took it over would
  // try; once every try is stopped the page asks for its state again. (New
  // windows the engine refuses by itself without a user's click.)
  AfterEachStop steps(*view, {
      "location.href = " + u + "/location'",
      "(() => { const a = document.createElement('a'); a.href = " + u +
          "/link'; document.body.append(a); a.click(); })()",
      "location.replace(" + u + "/replace')",
      "tvInit().then((s) => report(s.userName + ' ' + document.getElementById('planName').textContent))",
  });
  target.onInit = [&] {
    if (target.ops.size() == 1) view->dispatch([&] { steps.start(); });
  };
  view->setPage(ui::page());
  runLoop();
  EXPECT_EQ(site.reached(), std::vector<std::string>{});
  EXPECT_EQ(steps.stopped(), 3u);
  EXPECT_EQ(reported, "Aziza Karimova Aziza Karimova \u00b7 Pro");
  EXPECT_EQ(target.ops, (std::vector<std::string>{"Init", "Init"}));
}

TEST_F(WebViewGtk, AFrameInThePageLoadsNothing) {
  Elsewhere site(*view);
  ASSERT_TRUE(view->bind("started", std::function<void()>([&] {})));
  AfterEachStop steps(*view, {
      "(() => { const f = document.createElement('iframe'); f.src = '" + site.url() +
          "/frame'; document.body.append(f); })()",
      "started().then(() => report(String(frames.length)))",
  });
  ASSERT_TRUE(view->bind("loaded", std::function<void()>([&] { view->dispatch([&] { steps.start(); }); })));
  // A page without the real page's content policy, which refuses frames too.
  view->setPage("<!doctype html><body onload='loaded()'></body>");
  runLoop();
  EXPECT_EQ(site.reached(), std::vector<std::string>{});
  EXPECT_EQ(reported, "1");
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
