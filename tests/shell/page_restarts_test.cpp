// What every host does when the page's process dies: the policy on a manual
// clock, and the kept page shown again through a host without a browser.
#include "shell/page_restarts.h"

#include <gtest/gtest.h>

#include "shell/bridge.h"
#include "test_window.h"

namespace tv::shell {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Action = PageRestarts::Action;
using testing::TestWindow;

TEST(PageRestarts, ReloadsAFewTimesInARowWithGrowingPausesThenGivesUp) {
  PageRestarts r;
  PageRestarts::TimePoint t{};
  struct Step {
    milliseconds since;  // since the previous death
    Action action;
    milliseconds pause;
  } steps[] = {
      {milliseconds(0), Action::kReload, milliseconds(0)},
      {milliseconds(50), Action::kReload, milliseconds(1000)},
      {milliseconds(1050), Action::kReload, milliseconds(4000)},
      {milliseconds(4050), Action::kGiveUp, milliseconds(0)},
      {seconds(600), Action::kNone, milliseconds(0)},
  };
  int n = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(++n);
    t += s.since;
    auto plan = r.lost(t);
    EXPECT_EQ(plan.action, s.action);
    EXPECT_EQ(plan.pause, s.pause);
    if (s.action == Action::kReload) {
      EXPECT_EQ(plan.attempt, n);
    }
  }
}

TEST(PageRestarts, APageThatLivedAWhileStartsANewRow) {
  PageRestarts r;
  PageRestarts::TimePoint t{};
  EXPECT_EQ(r.lost(t).attempt, 1);
  t += seconds(1);
  EXPECT_EQ(r.lost(t).attempt, 2);  // shown again at 2 s
  // Alive for just under the settling time since it was shown again: same row.
  t += milliseconds(1000) + PageRestarts::kSettled - milliseconds(1);
  auto third = r.lost(t);
  EXPECT_EQ(third.attempt, 3);
  EXPECT_EQ(third.pause, milliseconds(4000));
  // Alive for the whole settling time: the row starts again, at once.
  t += milliseconds(4000) + PageRestarts::kSettled;
  auto fresh = r.lost(t);
  EXPECT_EQ(fresh.action, Action::kReload);
  EXPECT_EQ(fresh.attempt, 1);
  EXPECT_EQ(fresh.pause, milliseconds(0));
}

class KeptPage : public ::testing::Test {
 protected:
  void SetUp() override {
    window.setPage("<p>page</p>");
    window.evaluated.clear();
  }
  TestWindow window;
};

TEST_F(KeptPage, PushesWhileThePageIsGoneAreDroppedAndTheKeptPageIsShownAgain) {
  auto push = makePush(window);
  window.lose("the page's process crashed");
  EXPECT_FALSE(window.shown());
  push("window.tvUpdate && window.tvUpdate({\"n\":1})");
  window.runQueued();
  EXPECT_TRUE(window.evaluated.empty()) << "a push ran against the dead page";
  // The first reload comes at once, through the window thread's timer.
  EXPECT_EQ(window.pagesShown, 1);
  window.advance(milliseconds(0));
  EXPECT_EQ(window.pagesShown, 2);
  EXPECT_EQ(window.page, "<p>page</p>");
  EXPECT_TRUE(window.shown());
  // The page shown again gets what is pushed from now on.
  push("window.tvUpdate && window.tvUpdate({\"n\":2})");
  window.runQueued();
  EXPECT_EQ(window.evaluated, std::vector<std::string>{"window.tvUpdate && window.tvUpdate({\"n\":2})"});
}

TEST_F(KeptPage, APageThatDiesAtOnceIsShownAgainOnlyAsOftenAsTheLimitSays) {
  for (int i = 0; i < PageRestarts::kLimit; ++i) {
    SCOPED_TRACE(i);
    window.lose("the page's process crashed");
    // Not before its pause.
    if (PageRestarts::kPauses[i].count() > 0) {
      window.advance(PageRestarts::kPauses[i] - milliseconds(1));
      EXPECT_EQ(window.pagesShown, 1 + i);
      window.advance(milliseconds(1));
    } else {
      window.advance(milliseconds(0));
    }
    EXPECT_EQ(window.pagesShown, 2 + i);
  }
  window.lose("the page's process crashed");
  window.advance(seconds(3600));
  EXPECT_EQ(window.pagesShown, 1 + PageRestarts::kLimit);
  EXPECT_EQ(window.pagesGivenUp, 1);
  EXPECT_FALSE(window.shown());
  // The error page dying too changes nothing.
  window.lose("the page's process crashed");
  window.advance(seconds(3600));
  EXPECT_EQ(window.pagesGivenUp, 1);
  EXPECT_EQ(window.pagesShown, 1 + PageRestarts::kLimit);
}

// Losses can come faster than the reloads they plan (a renderer and then
// its browser ending): once the page is given up on, a reload still waiting
// shows nothing over what the window says instead.
TEST_F(KeptPage, GivingUpCancelsTheReloadsStillWaiting) {
  for (int i = 0; i <= PageRestarts::kLimit; ++i) window.lose("the page's process crashed");
  EXPECT_EQ(window.pagesGivenUp, 1);
  window.advance(seconds(3600));
  EXPECT_EQ(window.pagesShown, 1);
  EXPECT_FALSE(window.shown());
}

}  // namespace
}  // namespace tv::shell
