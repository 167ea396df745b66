// Windows of another process: a child process of this executable owns the
// windows, and this process finds them and asks things of them.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <spawn.h>
#include <sys/prctl.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/fixture.h"
#include "sim/ui/ui_control.h"
#include "sys/winapi.h"
#include "sys/winerror.h"

extern char** environ;

namespace tv::sim {
namespace {

using control::WindowRequest;
using control::WindowState;

// The child prints this when it ran to its end: a filter that selects no
// test exits 0 as well, so the exit code alone proves nothing.
constexpr const char* kChildDone = "window owner: every step ran";

std::string hex(void* p) {
  char b[32];
  std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return b;
}

void* fromHex(const std::string& s) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(std::stoull(s, nullptr, 16)));
}

// The child: owns two windows titled after TV_OWNER_TITLE, a minimised one
// and a hidden one, and answers commands on its standard input, one a line.
TEST(WindowOwner, Child) {
  const char* title = std::getenv("TV_OWNER_TITLE");
  if (!title) GTEST_SKIP() << "runs as the child of the shared-window tests";
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // a stopped child must not outlive a test that was killed
  std::mutex mu;
  std::string requests;  // the host callback runs on the listener's thread
  auto host = [&](void*, const WindowRequest& r) {
    std::lock_guard lock(mu);
    if (!requests.empty()) requests += ",";
    requests += r.action == control::WindowAction::Show         ? "show" + std::to_string(r.showCommand)
                : r.action == control::WindowAction::Foreground ? "foreground"
                                                                 : "move";
  };
  void* minimised = control::registerWindow(
      {.title = std::string(title) + " minimised", .rect = {10, 20, 430, 760}, .visible = true, .minimized = true},
      host);
  void* hidden = control::registerWindow({.title = std::string(title) + " hidden", .visible = false}, host);
  ASSERT_TRUE(minimised && hidden);
  std::printf("ready %s %s\n", hex(minimised).c_str(), hex(hidden).c_str());
  std::fflush(stdout);
  for (char line[256]; std::fgets(line, sizeof line, stdin);) {
    std::string cmd(line, strcspn(line, "\n"));
    if (cmd == "state") {
      auto s = control::windowState(minimised);
      ASSERT_TRUE(s);
      std::lock_guard lock(mu);
      std::printf("visible=%d minimized=%d foreground=%d requests=%s\n", s->visible, s->minimized,
                  control::foregroundWindow() == minimised, requests.c_str());
    } else if (cmd == "close") {
      control::unregisterWindow(minimised);
      control::unregisterWindow(hidden);
      minimised = hidden = nullptr;
      std::printf("closed\n");
    } else if (cmd == "end") {
      break;
    }
    std::fflush(stdout);
  }
  if (minimised) control::unregisterWindow(minimised);
  if (hidden) control::unregisterWindow(hidden);
  std::printf("%s\n", kChildDone);
  std::fflush(stdout);
}

// A child process owning windows under this test's sim root, ended when the
// test ends however it ends.
class Owner {
 public:
  Owner(const std::string& root, const std::string& title) {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = 0;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "TAVRIN_SIM_ROOT=", 16) != 0) env.emplace_back(*e);
    env.push_back("TAVRIN_SIM_ROOT=" + root);
    env.push_back("TV_OWNER_TITLE=" + title);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=WindowOwner.Child";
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
    int r = posix_spawn(&pid_, self, &fa, &attr, argv, envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]), ::close(out[1]);
    if (r != 0) pid_ = 0;
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    // gtest speaks first.
    std::string ready;
    while ((ready = line()).rfind("ready ", 0) != 0) {
      if (ready.empty()) return;
      output_ += ready + "\n";
    }
    auto sp = ready.find(' ', 6);
    minimised = fromHex(ready.substr(6, sp - 6));
    hidden = fromHex(ready.substr(sp + 1));
  }
  ~Owner() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  bool ready() const { return minimised && hidden; }
  std::string ask(const std::string& command) {
    std::fprintf(to_, "%s\n", command.c_str());
    std::fflush(to_);
    return line();
  }
  // Stops the owner and returns once it is stopped (a signal is delivered
  // some time after kill returns), or lets it go on.
  void stop() {
    ::kill(pid_, SIGSTOP);
    int status = 0;
    while (::waitpid(pid_, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
  }
  void resume() { ::kill(pid_, SIGCONT); }
  // Kills the child and waits for it to be gone.
  void die() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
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
  std::string output() const { return output_; }

  void* minimised = nullptr;
  void* hidden = nullptr;

 private:
  std::string line() {
    char buf[1024];
    if (!from_ || !std::fgets(buf, sizeof buf, from_)) return "";
    return std::string(buf, strcspn(buf, "\n"));
  }
  pid_t pid_ = 0;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  std::string output_;
};

class SharedWindowsSim : public test::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    title_ = "Owned " + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}());
  }
  // What the windows' folder holds: records and sockets.
  std::vector<std::string> folder() {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(root_ + "/windows/" + std::to_string(geteuid()), ec))
      if (e.path().filename().string()[0] != '.') names.push_back(e.path().filename().string());
    return names;
  }
  std::string title_;
};

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(SharedWindowsSim, AnotherProcesssWindowIsFoundAndRestoredByItsOwner) {
  Owner owner(root_, title_);
  ASSERT_TRUE(owner.ready()) << owner.output();
  void* w = sys::findWindow(upper(title_ + " minimised"));
  ASSERT_EQ(w, owner.minimised);
  EXPECT_EQ(sys::findWindow(title_ + " hidden"), owner.hidden);
  EXPECT_EQ(sys::getWindowRect(w).value_or(sys::Rect{}), (sys::Rect{10, 20, 430, 760}));
  EXPECT_EQ(owner.ask("state"), "visible=1 minimized=1 foreground=0 requests=");

  // ShowWindow tells whether the window was visible before, as its owner saw it.
  EXPECT_TRUE(sys::showWindow(w, sys::kSwRestore));
  EXPECT_FALSE(sys::showWindow(owner.hidden, sys::kSwShowNoActivate));
  EXPECT_TRUE(sys::showWindow(owner.hidden, sys::kSwShowNoActivate));
  // Under the foreground lock this process, which has no foreground window
  // and was given no right, cannot take the foreground.
  EXPECT_FALSE(sys::setForegroundWindow(w));
  control::setForegroundRight(true);  // as if started by the foreground process
  ASSERT_TRUE(sys::setForegroundWindow(w));
  // The owner answers in order: a query answered means the posted
  // activation before it was carried out.
  ASSERT_TRUE(sys::getWindowRect(w));
  EXPECT_EQ(owner.ask("state"), "visible=1 minimized=0 foreground=1 requests=show9,show4,show4,foreground");
  owner.end();
}

// An owner that does not read its messages (stopped): ShowWindowAsync only
// queues the request and returns, ShowWindow waits for the owner however
// long it takes (the reply wait that ends other calls does not end it), and
// both are carried out in order once the owner goes on.
TEST_F(SharedWindowsSim, ShowWindowWaitsForAHungOwnerShowWindowAsyncDoesNot) {
  Owner owner(root_, title_);
  ASSERT_TRUE(owner.ready()) << owner.output();
  control::setWindowReplyWait(std::chrono::milliseconds(1));
  owner.stop();
  EXPECT_TRUE(sys::showWindowAsync(owner.minimised, sys::kSwRestore));
  std::promise<bool> shown;
  auto result = shown.get_future();
  std::thread caller([&] { shown.set_value(sys::showWindow(owner.hidden, sys::kSwShowNoActivate)); });
  auto stopped = sys::getWindowRect(owner.minimised);
  EXPECT_EQ(stopped.error().systemCode(), ERROR_TIMEOUT) << "the stopped owner answered";
  EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "ShowWindow gave up";
  owner.resume();
  EXPECT_FALSE(result.get()) << "the hidden window was visible";
  caller.join();
  control::setWindowReplyWait({});
  EXPECT_EQ(owner.ask("state"), "visible=1 minimized=0 foreground=1 requests=show9,show4");
  EXPECT_EQ(sys::showWindowAsync(reinterpret_cast<void*>(uintptr_t{0x7fff0001}), sys::kSwRestore).error().systemCode(),
            ERROR_INVALID_WINDOW_HANDLE);
  owner.end();
}

TEST_F(SharedWindowsSim, ADeadOwnersWindowsAreGoneAndTheirLeftoversRemoved) {
  Owner owner(root_, title_);
  ASSERT_TRUE(owner.ready()) << owner.output();
  EXPECT_EQ(folder().size(), 3u);  // two records and the owner's socket
  owner.die();
  EXPECT_EQ(sys::findWindow(title_ + " minimised"), nullptr);
  EXPECT_TRUE(folder().empty()) << folder().front();
  EXPECT_EQ(sys::getWindowRect(owner.hidden).error().systemCode(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(sys::showWindow(owner.minimised, sys::kSwRestore));
}

TEST_F(SharedWindowsSim, AClosedWindowsHandleIsInvalid) {
  Owner owner(root_, title_);
  ASSERT_TRUE(owner.ready()) << owner.output();
  ASSERT_EQ(owner.ask("close"), "closed");
  EXPECT_EQ(sys::getWindowRect(owner.minimised).error().systemCode(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(sys::showWindow(owner.minimised, sys::kSwRestore));
  EXPECT_FALSE(sys::setForegroundWindow(owner.minimised));
  EXPECT_EQ(sys::findWindow(title_ + " minimised"), nullptr);
  EXPECT_TRUE(folder().empty()) << folder().front();  // the listener ended with the last window
  owner.end();
}

TEST_F(SharedWindowsSim, AnOwnerThatDoesNotAnswerFailsTheRequest) {
  Owner owner(root_, title_);
  ASSERT_TRUE(owner.ready()) << owner.output();
  // A stopped owner never answers, so a short wait tells the same.
  control::setWindowReplyWait(std::chrono::milliseconds(100));
  owner.stop();
  auto stopped = sys::getWindowRect(owner.minimised);
  ASSERT_FALSE(stopped) << "a stopped owner answered";
  EXPECT_EQ(stopped.error().systemCode(), ERROR_TIMEOUT);
  owner.resume();
  control::setWindowReplyWait({});
  EXPECT_EQ(sys::getWindowRect(owner.minimised).value_or(sys::Rect{}), (sys::Rect{10, 20, 430, 760}));
  owner.end();
}

}  // namespace
}  // namespace tv::sim
