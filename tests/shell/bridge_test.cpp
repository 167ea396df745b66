/*
 * Checks the bridge between the page's JavaScript functions and a BridgeTarget, with a test window
 * in place of a real one. The fixture binds the bridge before each test, posts calls the way the
 * page would, runs the window's queue and reads back the scripts it evaluated. A recording target
 * notes the operation a call reached, so a test can compare both ends: what the controller side
 * was asked and what settle script the page got. Links take another path, through a LinkOpener
 * whose own thread fills lists that the tests read once the opener is gone.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>

#include "test_window.h"

namespace tv::shell {
namespace {

using testing::TestWindow;

// Records the operations the page reached, in order. A call can push, as the
// controller does when its state changes.
class RecordingTarget : public BridgeTarget {
 public:
  // Keeps a pointer to the push function, not a copy: the fixture builds the target while push is
  // still empty, and SetUp fills it in before a call can use it.
  explicit RecordingTarget(std::function<void(std::string)>* push) : push_(push) {}
  std::string InitJSON() override {
    ops.push_back("Init");
    return R"({"version":"1.0.1","status":"off"})";
  }
  void Login(const std::string& code) override {
    // The push that follows is made inside the operation, so its script is queued ahead of this
    // call's settle script; the ordering test depends on that.
    ops.push_back("Login " + code);
    (*push_)("window.tvUpdate && window.tvUpdate({\"busy\":true})");
  }
  void Refresh() override { ops.push_back("Refresh"); }
  void Select(const std::string& code) override { ops.push_back("Select " + code); }
  void Connect() override { ops.push_back("Connect"); }
  void Disconnect() override { ops.push_back("Disconnect"); }
  void Logout() override { ops.push_back("Logout"); }
  void SetLang(const std::string& lang) override { ops.push_back("SetLang " + lang); }
  void SetKillSwitch(bool on) override { ops.push_back(on ? "SetKillSwitch on" : "SetKillSwitch off"); }
  void Dismiss() override { ops.push_back("Dismiss"); }
  std::vector<std::string> ops;

 private:
  std::function<void(std::string)>* push_;
};

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    push = makePush(window);
    // The callback runs on the opener's thread, so it takes mu before it touches the two lists.
    links = std::make_unique<LinkOpener>([this](const std::string& url) {
      std::lock_guard lock(mu);
      opened.push_back(url);
      openedOn.push_back(std::this_thread::get_id());
    });
    ASSERT_TRUE(bindBridge(window, target, *links));
  }
  // Ends the opener first, while the mutex and lists its callback uses still exist.
  void TearDown() override { links.reset(); }
  // The page calls `name` with the JSON arguments `args`; the settle script.
  std::string call(uint64_t id, const std::string& name, const std::string& args) {
    // Scripts left from an earlier call would otherwise be taken for this one's answer.
    window.evaluated.clear();
    // args is pasted in as raw JSON, so it must already be an array: id 4, tvSelect and ["DE"]
    // give 4 {"name":"tvSelect","args":["DE"]}.
    window.post(std::to_string(id) + " {\"name\":\"" + name + "\",\"args\":" + args + "}");
    window.runQueued();
    // The settle script is the last one, after whatever the call pushed: tvLogin leaves two
    // scripts, the busy update and then the settle.
    return window.evaluated.empty() ? "" : window.evaluated.back();
  }

  TestWindow window;
  std::function<void(std::string)> push;
  RecordingTarget target{&push};
  std::mutex mu;
  std::vector<std::string> opened;         // by the opener's thread
  std::vector<std::thread::id> openedOn;
  std::unique_ptr<LinkOpener> links;       // ends before what it records
};

TEST_F(Bridge, BindsTheElevenFunctionsInOrder) {
  // The protocol's runtime first, then one stub per function, in table order.
  ASSERT_EQ(window.startScripts.size(), 12u);
  EXPECT_NE(window.startScripts[0].find("window.__tv"), std::string::npos);
  for (size_t i = 0; i < 11; i++)
    EXPECT_EQ(window.startScripts[i + 1], PageCalls::stubScript(kBridgeNames[i])) << i;
}

// Eleven rows reach ten functions, since tvSetKillSwitch is tried with both values. tvOpen is left
// to its own test because it goes to the opener and not to the target.
TEST_F(Bridge, MapsEachFunctionToItsOperation) {
  struct Case {
    const char* name;
    const char* args;
    const char* op;
    const char* result;
  } cases[] = {
      {"tvInit", "[]", "Init", R"({"version":"1.0.1","status":"off"})"},
      {"tvLogin", R"(["ABCD-EFGH-IJKL"])", "Login ABCD-EFGH-IJKL", "null"},
      {"tvRefresh", "[]", "Refresh", "null"},
      {"tvSelect", R"(["DE"])", "Select DE", "null"},
      {"tvConnect", "[]", "Connect", "null"},
      {"tvDisconnect", "[]", "Disconnect", "null"},
      {"tvLogout", "[]", "Logout", "null"},
      {"tvSetLang", R"(["ar"])", "SetLang ar", "null"},
      {"tvSetKillSwitch", "[false]", "SetKillSwitch off", "null"},
      {"tvSetKillSwitch", "[true]", "SetKillSwitch on", "null"},
      {"tvDismiss", "[]", "Dismiss", "null"},
  };
  uint64_t id = 1;
  for (auto& c : cases) {
    target.ops.clear();
    std::string settle = call(id, c.name, c.args);
    ASSERT_EQ(target.ops.size(), 1u) << c.name;
    EXPECT_EQ(target.ops[0], c.op);
    // The result is spliced in as JSON, not as a quoted string: the fourth row settles with (4,
    // true, null), while tvInit settles with the object itself.
    EXPECT_EQ(settle, "window.__tv.settle(" + std::to_string(id) + ", true, " + c.result + ");");
    id++;
  }
}

// The rows cover too few arguments, too many, and the wrong type, such as the number 1 where
// tvSetKillSwitch needs a boolean.
TEST_F(Bridge, WrongArgumentsRejectWithoutReachingTheController) {
  struct Case {
    const char* name;
    const char* args;
  } cases[] = {
      {"tvInit", "[1]"},        {"tvLogin", "[]"},        {"tvLogin", "[1234]"},      {"tvSelect", R"(["a","b"])"},
      {"tvConnect", "[null]"},  {"tvSetKillSwitch", "[]"}, {"tvSetKillSwitch", "[1]"}, {"tvOpen", "[]"},
  };
  for (auto& c : cases) {
    std::string settle = call(7, c.name, c.args);
    // Only the start is compared, up to the opening quote of the error message, so the wording of
    // the message may change.
    EXPECT_TRUE(settle.starts_with("window.__tv.settle(7, false, \"")) << c.name << " " << settle;
  }
  EXPECT_TRUE(target.ops.empty());
  links.reset();  // every link given has been opened
  EXPECT_TRUE(opened.empty());
}

// The link goes to the opener, which opens it on its own thread: the window
// thread, which answers the page, never waits for the desktop shell.
TEST_F(Bridge, OpenResolvesWithNullWhateverTheLinkAndOpensItOffTheWindowThread) {
  EXPECT_EQ(call(3, "tvOpen", R"(["https://tavrin.example.evil.com"])"), "window.__tv.settle(3, true, null);");
  links.reset();  // every link given has been opened
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "https://tavrin.example.evil.com");  // the opener decides; see open_url_test
  // The test's thread plays the window thread here, because it is the one that posts the call and
  // runs the queue.
  EXPECT_NE(openedOn[0], std::this_thread::get_id()) << "opened on the window thread";
}

// Posts by hand instead of using call(), which would clear the scripts and run the queue too
// early. The four scripts must come out in the order they were queued.
TEST_F(Bridge, PushesMadeDuringACallReachThePageBeforeItsPromise) {
  push("window.tvUpdate && window.tvUpdate({\"n\":1})");  // queued before the call
  window.post(R"(1 {"name":"tvLogin","args":["ABCD-EFGH-IJKL"]})");
  push("window.tvUpdate && window.tvUpdate({\"n\":2})");  // after the call returned
  window.runQueued();
  ASSERT_EQ(window.evaluated.size(), 4u);
  EXPECT_EQ(window.evaluated[0], "window.tvUpdate && window.tvUpdate({\"n\":1})");
  EXPECT_EQ(window.evaluated[1], "window.tvUpdate && window.tvUpdate({\"busy\":true})");
  EXPECT_EQ(window.evaluated[2], "window.__tv.settle(1, true, null);");
  EXPECT_EQ(window.evaluated[3], "window.tvUpdate && window.tvUpdate({\"n\":2})");
}

TEST_F(Bridge, PushFromManyThreadsKeepsEachThreadsOrder) {
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; i++) push(std::to_string(t) + ":" + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  window.runQueued();
  ASSERT_EQ(window.evaluated.size(), size_t(kThreads * kEach));
  // next[t] is the number expected next from thread t. Threads may interleave freely, but "2:17"
  // must arrive when next[2] is 17.
  std::vector<int> next(kThreads, 0);
  for (auto& s : window.evaluated) {
    int t = std::stoi(s.substr(0, s.find(':'))), i = std::stoi(s.substr(s.find(':') + 1));
    EXPECT_EQ(i, next[t]++);
  }
}

}  // namespace
}  // namespace tv::shell
