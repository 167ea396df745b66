// The state file survives a save cut short at any point: a child process
// saves over and over and is killed (SIGKILL) at varied points; every time
// the file must open as one whole state, the last acknowledged one or a
// later one, never empty or torn.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim/base/control.h"
#include "store/statefile.h"
#include "store/store.h"

extern char** environ;

namespace tv::store {
namespace {

namespace fs = std::filesystem;

constexpr int kAckFd = 3;
constexpr const char* kDirEnv = "TAVRIN_SAVER_DIR";
constexpr const char* kSimEnv = "TAVRIN_SAVER_SIM";

std::string nameFor(int n) { return "user-" + std::to_string(n) + std::string(static_cast<size_t>(n % 97), 'x'); }

// The child's part: save states 1, 2, 3, … until killed, acknowledging each
// finished save with one byte. Does nothing when run as an ordinary test.
TEST(StoreCrashChild, SaveForever) {
  const char* dir = std::getenv(kDirEnv);
  if (!dir) GTEST_SKIP() << "run by StoreCrash only";
  sim::control::setRoot(std::string(std::getenv(kSimEnv)));
  auto st = Store::Open(dir);
  for (int n = 1;; ++n) {
    {
      std::lock_guard lock(*st);
      st->S.UserName = nameFor(n);
      st->S.DeviceID = n;
      st->S.Token = "token-" + std::to_string(n);
      ASSERT_TRUE(st->Save());
    }
    char ack = 1;
    if (::write(kAckFd, &ack, 1) != 1) return;
  }
}

class StoreCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("tv-store-crash-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_);
    sim::control::setRoot((base_ / "sim").string());
  }
  void TearDown() override {
    sim::control::setRoot(std::nullopt);
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  // Starts the saver, waits for `acks` finished saves, kills it at once.
  void runAndKill(int acks) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], kAckFd);
    std::string dirEnv = std::string(kDirEnv) + "=" + (base_ / "Tavrin").string();
    std::string simEnv = std::string(kSimEnv) + "=" + (base_ / "sim").string();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(dirEnv.data());
    env.push_back(simEnv.data());
    env.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=StoreCrashChild.SaveForever";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    ASSERT_EQ(rc, 0);
    int got = 0;
    char buf[64];
    while (got < acks) {
      ssize_t n = ::read(fds[0], buf, std::min<size_t>(sizeof buf, static_cast<size_t>(acks - got)));
      if (n <= 0) break;
      got += static_cast<int>(n);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    ASSERT_EQ(got, acks) << "the saver ended early";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }

  fs::path base_;
};

TEST_F(StoreCrash, KilledWhileSavingLeavesAWholeState) {
  int lastSeen = 0;
  for (int round = 0; round < 24; ++round) {
    // Varied points: a different number of saves before each kill.
    int acks = 1 + (round * 7) % 23;
    ASSERT_NO_FATAL_FAILURE(runAndKill(acks));
    std::ifstream in(base_ / "Tavrin" / "state.json", std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    State s;
    ASSERT_TRUE(decodeState(text, s)) << "round " << round << ": torn file: " << text;
    // Each child starts again from whatever the last one left, so the
    // counter restarts; the file holds one of this child's states.
    ASSERT_GE(s.DeviceID, acks) << "round " << round;
    EXPECT_EQ(s.UserName, nameFor(static_cast<int>(s.DeviceID))) << "round " << round;
    auto st = Store::Open((base_ / "Tavrin").string());
    std::lock_guard lock(*st);
    EXPECT_EQ(st->S.Token, "token-" + std::to_string(s.DeviceID)) << "round " << round;
    lastSeen = static_cast<int>(s.DeviceID);
  }
  EXPECT_GT(lastSeen, 0);
}

}  // namespace
}  // namespace tv::store
#endif
