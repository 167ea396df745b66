#include "shell/link_opener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tv::shell {
namespace {

// What the opener's thread did, and a gate that holds it inside a link.
struct Shell {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> opened;
  std::vector<std::thread::id> threads;
  bool holding = false;  // links wait while set
  int inside = 0;        // links begun and not yet finished
  bool released = false;  // the opener let go of its open function
  bool finished = false;  // set by an open function that reports when it is done

  void hold(bool on) {
    std::lock_guard lock(mu);
    holding = on;
    changed.notify_all();
  }
  template <class P>
  void await(P done) {
    std::unique_lock lock(mu);
    changed.wait(lock, done);
  }
};

// Tells the shell when the opener's last copy of the open function goes,
// which is when its thread has let go of everything it used.
struct Release {
  std::shared_ptr<Shell> shell;
  ~Release() {
    std::lock_guard lock(shell->mu);
    shell->released = true;
    shell->changed.notify_all();
  }
};

LinkOpener::Open recordingOpen(const std::shared_ptr<Shell>& shell) {
  std::shared_ptr<Release> release(new Release{shell});
  return [shell, release](const std::string& url) {
    std::unique_lock lock(shell->mu);
    shell->inside++;
    shell->changed.notify_all();
    shell->changed.wait(lock, [&] { return !shell->holding; });
    shell->opened.push_back(url);
    shell->threads.push_back(std::this_thread::get_id());
    shell->inside--;
    shell->changed.notify_all();
  };
}

TEST(LinkOpener, OpensInOrderOffTheCallersThreadWhileTheCallerGoesOn) {
  auto shell = std::make_shared<Shell>();
  {
    LinkOpener links(recordingOpen(shell));
    shell->hold(true);
    links.open("https://a.example/");
    shell->await([&] { return shell->inside == 1; });
    // The first link is stuck in the shell; the caller is not.
    links.open("https://b.example/");
    links.open("https://c.example/");
    shell->hold(false);
  }
  EXPECT_EQ(shell->opened, (std::vector<std::string>{"https://a.example/", "https://b.example/", "https://c.example/"}));
  for (auto id : shell->threads) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_TRUE(shell->released);
}

TEST(LinkOpener, ClosingRightAfterALinkStillOpensIt) {
  auto shell = std::make_shared<Shell>();
  {
    LinkOpener links(recordingOpen(shell));
    links.open("https://a.example/");
    links.open("https://b.example/");
  }
  EXPECT_EQ(shell->opened, (std::vector<std::string>{"https://a.example/", "https://b.example/"}));
}

TEST(LinkOpener, AShellThatHoldsALinkDoesNotHoldTheClose) {
  auto shell = std::make_shared<Shell>();
  {
    LinkOpener links(recordingOpen(shell), std::chrono::milliseconds(0));
    shell->hold(true);
    links.open("https://a.example/");
    shell->await([&] { return shell->inside == 1; });
  }  // returns with the link still inside the shell
  EXPECT_TRUE(shell->opened.empty());
  shell->hold(false);
  shell->await([&] { return shell->released; });
  EXPECT_EQ(shell->opened, std::vector<std::string>{"https://a.example/"});
}

TEST(LinkOpener, ClosingAtTheEndWaitsForLinksAndReturnsTheCode) {
  auto shell = std::make_shared<Shell>();
  LinkOpener links(recordingOpen(shell));
  links.open("https://a.example/");
  EXPECT_EQ(links.closeAtExit(7), 7);
  EXPECT_EQ(shell->opened, std::vector<std::string>{"https://a.example/"});
}

// Stands for what static destruction ends (the system's libraries, the
// seam's table): once it has begun, a link thread still running must not
// get to run on.
std::atomic<bool> staticDestruction{false};
struct EndsWithTheProcess {
  std::shared_ptr<Shell> shell;
  ~EndsWithTheProcess() {
    staticDestruction = true;
    shell->hold(false);
    // The link thread's turn, before the rest of static destruction.
    shell->await([&] { return shell->finished; });
  }
};

// A shell that holds a link past the wait leaves the link's thread running.
// The program's end must not run static destructors under it: the process
// ends with the program's code without them.
TEST(LinkOpener, ALinkLeftInTheShellNeverRunsIntoStaticDestruction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto shell = std::make_shared<Shell>();
        static EndsWithTheProcess ends{shell};
        LinkOpener links(
            [shell, open = recordingOpen(shell)](const std::string& url) {
              open(url);
              if (staticDestruction) std::fputs("the link thread ran on during static destruction\n", stderr);
              std::lock_guard lock(shell->mu);
              shell->finished = true;
              shell->changed.notify_all();
            },
            std::chrono::milliseconds(0));
        shell->hold(true);
        links.open("https://a.example/");
        shell->await([&] { return shell->inside == 1; });
        std::exit(links.closeAtExit(3));  // as returning from main does
      },
      ::testing::ExitedWithCode(3), ::testing::Not(::testing::HasSubstr("static destruction")));
}

TEST(LinkOpener, NoLinkNoThread) {
  auto shell = std::make_shared<Shell>();
  { LinkOpener links(recordingOpen(shell)); }
  EXPECT_TRUE(shell->released);
  EXPECT_TRUE(shell->opened.empty());
}

}  // namespace
}  // namespace tv::shell
