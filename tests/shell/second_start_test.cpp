// A second start against the simulated Windows, whose mutexes, private
// namespaces and windows are shared by the processes of one sim root. Other
// processes are children of this executable: an unelevated program of the
// user that squats the public mutex's name or shows a window like ours, and
// a genuine elevated first instance. Only the guard of the administrators'
// private namespace decides that another instance runs, and only that
// instance's window is raised.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "shell/first_instance.h"
#include "shell/instance_guard.h"
#include "shell/process.h"
#include "shell/startup.h"
#include "shell/window_class.h"
#include "sim/base/control.h"
#include "sim/ui/ui_control.h"
#include "sys/utf8.h"
#include "sys/winapi.h"
#include "sys/log.h"

extern char** environ;

namespace tv::shell {
namespace {
namespace fs = std::filesystem;

constexpr const char* kChildDone = "instance child: every step ran";

// The other process, configured through its environment:
//   TV_CHILD_ELEVATED  1 or 0: its token
//   TV_CHILD_MUTEX     1: it creates "Local\TavrinVPN.SingleInstance"
//   TV_CHILD_GUARD     1: it takes the administrators' guard as we do
//   TV_CHILD_CLASS, TV_CHILD_TITLE: it shows a minimised window of that
//                      class and title
// It prints "ready <window>" and then answers "state" and "end".
TEST(InstanceChild, Run) {
  const char* elevated = std::getenv("TV_CHILD_ELEVATED");
  if (!elevated) GTEST_SKIP() << "runs as the child of the second-start tests";
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that was killed
  sim::control::setElevated(std::string(elevated) == "1");
  std::optional<sys::NamedMutex> mutex;
  if (std::getenv("TV_CHILD_MUTEX")) {
    auto m = sys::createMutex(kMutexName);
    ASSERT_TRUE(m);
    mutex = std::move(*m);
  }
  std::optional<InstanceGuard> guard;
  if (std::getenv("TV_CHILD_GUARD")) {
    guard.emplace(InstanceGuard::take(false));
    ASSERT_TRUE(guard->held());
  }
  std::mutex mu;
  std::string requests;  // the host callback runs on the listener's thread
  void* window = nullptr;
  if (const char* title = std::getenv("TV_CHILD_TITLE")) {
    const char* cls = std::getenv("TV_CHILD_CLASS");
    window = sim::control::registerWindow(
        {.title = title, .rect = {10, 20, 430, 760}, .visible = true, .minimized = true,
         .className = cls ? cls : ""},
        [&](void*, const sim::control::WindowRequest& r) {
          std::lock_guard lock(mu);
          if (!requests.empty()) requests += ",";
          requests += r.action == sim::control::WindowAction::Show         ? "show" + std::to_string(r.showCommand)
                      : r.action == sim::control::WindowAction::Foreground ? "foreground"
                                                                           : "move";
        });
    ASSERT_NE(window, nullptr);
  }
  std::printf("ready %llx\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
  std::fflush(stdout);
  for (char line[256]; std::fgets(line, sizeof line, stdin);) {
    std::string cmd(line, strcspn(line, "\n"));
    if (cmd == "state" && window) {
      auto s = sim::control::windowState(window);
      std::lock_guard lock(mu);
      std::printf("minimized=%d foreground=%d requests=%s\n", s->minimized,
                  sim::control::foregroundWindow() == window, requests.c_str());
    } else if (cmd == "end") {
      break;
    }
    std::fflush(stdout);
  }
  if (window) sim::control::unregisterWindow(window);
  std::printf("%s\n", kChildDone);
  std::fflush(stdout);
}

// The child process, ended when the test ends however it ends.
class Child {
 public:
  Child(const std::string& root, const std::vector<std::string>& settings) {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = 0;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "TAVRIN_SIM_ROOT=", 16) != 0 && std::strncmp(*e, "TV_CHILD_", 9) != 0) env.emplace_back(*e);
    env.push_back("TAVRIN_SIM_ROOT=" + root);
    env.insert(env.end(), settings.begin(), settings.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=InstanceChild.Run";
    char* argv[] = {self, filter.data(), nullptr};
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]), ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // A group of its own: stopping it must not leave an orphaned group with
    // a stopped member, which the kernel would hang up (test runner and all).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawn(&pid_, self, &fa, &attr, argv, envp.data()) != 0) pid_ = 0;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]), ::close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    for (std::string l; !(l = line()).empty();) {
      if (l.rfind("ready ", 0) == 0) {
        window = reinterpret_cast<void*>(static_cast<uintptr_t>(std::stoull(l.substr(6), nullptr, 16)));
        ready_ = true;
        break;
      }
      output_ += l + "\n";
    }
  }
  ~Child() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool ready() const { return ready_; }
  // Stops the child (it reads no messages: a hung window) and returns once
  // it is stopped, or lets it go on.
  void stop() {
    ::kill(pid_, SIGSTOP);
    int status = 0;
    while (::waitpid(pid_, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
  }
  void resume() { ::kill(pid_, SIGCONT); }
  // The child answers requests for its window in order: once a query is
  // answered, the requests posted before it were carried out.
  void settle() { (void)sys::getWindowRect(window); }
  std::string ask(const std::string& command) {
    std::fprintf(to_, "%s\n", command.c_str());
    std::fflush(to_);
    return line();
  }
  // Lets the child end and checks that it ran to its end.
  void end() {
    std::fprintf(to_, "end\n");
    std::fflush(to_);
    for (std::string l; !(l = line()).empty();) output_ += l + "\n";
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << output_;
    EXPECT_NE(output_.find(kChildDone), std::string::npos) << "the child did not run to its end:\n" << output_;
  }
  const std::string& output() const { return output_; }
  void* window = nullptr;

 private:
  std::string line() {
    char buf[1024];
    if (!from_ || !std::fgets(buf, sizeof buf, from_)) return "";
    return std::string(buf, strcspn(buf, "\n"));
  }
  pid_t pid_ = 0;
  bool ready_ = false;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  std::string output_;
};

const std::string kOurClass = utf8::fromUtf16(kWindowClassName);

class SecondStart : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            (std::string("tv-second-start-") + info->name() + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_ / "local");
    sim::control::setRoot(root_.string());
    sim::control::resetDefaults();
    sim::control::captureShell(true);
    sim::control::setElevated(true);  // as the program always runs
    localAppData_ = sys::getEnvironmentVariable("LOCALAPPDATA").value_or("");
    (void)sys::setEnvironmentVariable("LOCALAPPDATA", (root_ / "local").string());
  }
  void TearDown() override {
    log::setOutput(nullptr);  // the program's log, opened by the start
    (void)sys::setEnvironmentVariable("LOCALAPPDATA", localAppData_);
    sim::control::resetDefaults();
    sim::control::clearMessageBoxes();
    sim::control::clearShellExecutions();
    sim::control::setRoot(std::nullopt);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // What the program wrote to its log, wherever its data folder is below
  // the test's folder.
  std::string programLog() const {
    std::fflush(nullptr);
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root_, ec)) {
      if (e.path().filename() != "tavrin.log") continue;
      std::FILE* f = std::fopen(e.path().c_str(), "rb");
      if (!f) continue;
      std::string text;
      char buf[4096];
      while (size_t n = std::fread(buf, 1, sizeof buf, f)) text.append(buf, n);
      std::fclose(f);
      return text;
    }
    return "(no log)";
  }
  fs::path root_;
  std::string localAppData_;
};

constexpr const char* kNoWebView2 = "Ilova oynasini ochish uchun Microsoft Edge WebView2 kerak.";

// The start that goes on ends (on Linux without a window host) at the
// WebView2 question, with exit code 1.
bool askedForWebView2() {
  auto boxes = sim::control::messageBoxes();
  return boxes.size() == 1 && boxes[0].text.starts_with(kNoWebView2);
}

// An unelevated program made the public mutex first and shows a window that
// looks like ours: the start goes on (the first instance it claims to be
// does not hold the guard), says so in the log, and leaves its window alone.
TEST_F(SecondStart, ASquattedNameAndALookAlikeWindowDoNotStopTheStart) {
  Child squatter(root_.string(), {"TV_CHILD_ELEVATED=0", "TV_CHILD_MUTEX=1", "TV_CHILD_CLASS=" + kOurClass,
                                  "TV_CHILD_TITLE=Tavrin VPN"});
  ASSERT_TRUE(squatter.ready()) << squatter.output();
  int code = runProgram({}, "tavrin");

  EXPECT_EQ(code, 1) << "the start did not go on:\n" << programLog();
  EXPECT_TRUE(askedForWebView2());
  EXPECT_NE(programLog().find("single instance: \"Local\\\\TavrinVPN.SingleInstance\" exists but no running instance "
                            "holds the guard"),
            std::string::npos)
      << programLog();
  EXPECT_EQ(squatter.ask("state"), "minimized=1 foreground=0 requests=");
  squatter.end();
}

// The squatter cannot hold the guard itself: its token has Administrators
// for denying only.
TEST_F(SecondStart, AnUnelevatedProgramCannotTakeTheGuard) {
  Child squatter(root_.string(), {"TV_CHILD_ELEVATED=0", "TV_CHILD_GUARD=1"});
  EXPECT_FALSE(squatter.ready()) << "an unelevated process took the guard";
  EXPECT_NE(squatter.output().find("Failure"), std::string::npos) << squatter.output();
}

// A genuine first instance runs, and a program of the user shows a window
// of our class and title: the second start ends with 0 and raises nothing,
// since the only such window is not the instance's.
TEST_F(SecondStart, ALookAlikeWindowIsNeverRaised) {
  Child first(root_.string(), {"TV_CHILD_ELEVATED=1", "TV_CHILD_MUTEX=1", "TV_CHILD_GUARD=1"});
  ASSERT_TRUE(first.ready()) << first.output();
  Child squatter(root_.string(), {"TV_CHILD_ELEVATED=0", "TV_CHILD_CLASS=" + kOurClass, "TV_CHILD_TITLE=Tavrin VPN"});
  ASSERT_TRUE(squatter.ready()) << squatter.output();
  EXPECT_EQ(runProgram({}, "tavrin"), 0);

  EXPECT_TRUE(sim::control::messageBoxes().empty());
  EXPECT_EQ(squatter.ask("state"), "minimized=1 foreground=0 requests=");
  EXPECT_NE(programLog().find(" passed over: process "), std::string::npos) << programLog();
  EXPECT_NE(programLog().find(" is not elevated"), std::string::npos) << programLog();
  EXPECT_NE(programLog().find("single instance: no window of the running instance to raise"), std::string::npos)
      << programLog();
  squatter.end();
  first.end();
}

// The genuine first instance's window, minimised, is restored and raised;
// the second start ends with 0 without a word.
TEST_F(SecondStart, TheRunningInstanceIsRestoredAndRaised) {
  Child first(root_.string(), {"TV_CHILD_ELEVATED=1", "TV_CHILD_MUTEX=1", "TV_CHILD_GUARD=1",
                               "TV_CHILD_CLASS=" + kOurClass, "TV_CHILD_TITLE=Tavrin VPN"});
  ASSERT_TRUE(first.ready()) << first.output();
  sim::control::setForegroundRight(true);  // started by the desktop shell, which had the foreground

  EXPECT_EQ(runProgram({}, "tavrin"), 0);

  EXPECT_TRUE(sim::control::messageBoxes().empty());
  first.settle();
  EXPECT_EQ(first.ask("state"), "minimized=0 foreground=1 requests=show9,foreground");
  first.end();
}

// A start without the right to take the foreground (the user went on in
// another program meanwhile) restores the window; Windows refuses it the
// foreground, and the log says so.
TEST_F(SecondStart, UnderTheForegroundLockTheWindowIsRestoredNotRaised) {
  Child first(root_.string(), {"TV_CHILD_ELEVATED=1", "TV_CHILD_MUTEX=1", "TV_CHILD_GUARD=1",
                               "TV_CHILD_CLASS=" + kOurClass, "TV_CHILD_TITLE=Tavrin VPN"});
  ASSERT_TRUE(first.ready()) << first.output();

  EXPECT_EQ(runProgram({}, "tavrin"), 0);

  first.settle();
  EXPECT_EQ(first.ask("state"), "minimized=0 foreground=1 requests=show9");
  EXPECT_NE(programLog().find(" restored but not brought to the front: "), std::string::npos) << programLog();
  first.end();
}

// The running instance's window thread hangs (it reads no messages): the
// second start still ends with 0 at once, and the window is restored and
// raised once the thread goes on.
TEST_F(SecondStart, AHungRunningInstanceDoesNotHoldTheSecondStart) {
  Child first(root_.string(), {"TV_CHILD_ELEVATED=1", "TV_CHILD_MUTEX=1", "TV_CHILD_GUARD=1",
                               "TV_CHILD_CLASS=" + kOurClass, "TV_CHILD_TITLE=Tavrin VPN"});
  ASSERT_TRUE(first.ready()) << first.output();
  sim::control::setForegroundRight(true);
  first.stop();
  int code = runProgram({}, "tavrin");
  first.resume();
  EXPECT_EQ(code, 0);
  first.settle();
  EXPECT_EQ(first.ask("state"), "minimized=0 foreground=1 requests=show9,foreground");
  first.end();
}

// A window of our class in an elevated process that runs another program,
// or ours not elevated, is not the instance.
TEST_F(SecondStart, TheWindowsProcessMustBeOursAndElevated) {
  void* w = sim::control::registerWindow({.title = "Tavrin VPN", .className = kOurClass});
  ASSERT_NE(w, nullptr);
  auto self = processImage(reinterpret_cast<void*>(~uintptr_t{0}));  // GetCurrentProcess
  ASSERT_TRUE(self) << self.error().text();
  EXPECT_TRUE(ownedByElevatedImage(w, *self));
  std::u16string upper = *self;
  for (auto& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  EXPECT_TRUE(ownedByElevatedImage(w, upper)) << "paths compare without regard to case";
  auto other = ownedByElevatedImage(w, u"/usr/bin/tavrin-lookalike");
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().text().find("not this program"), std::string::npos) << other.error().text();
  sim::control::setElevated(false);
  auto unelevated = ownedByElevatedImage(w, *self);
  ASSERT_FALSE(unelevated);
  EXPECT_NE(unelevated.error().text().find("is not elevated"), std::string::npos) << unelevated.error().text();
  auto gone = ownedByElevatedImage(reinterpret_cast<void*>(uintptr_t{0x7fff0001}), *self);
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().text().find("GetWindowThreadProcessId: Invalid window handle."), std::string::npos)
      << gone.error().text();
  sim::control::unregisterWindow(w);
}

}  // namespace
}  // namespace tv::shell
