// When the page's process dies (a renderer crash, the out-of-memory killer,
// the browser itself gone), the host shows the kept page again. This is the
// part every host shares: how often in a row and after which pause, and when
// to stop, so that a page that dies as soon as it starts costs a few reloads
// and then leaves a window that says it cannot be shown, never a busy loop. Pure: the
// caller passes the time.
#pragma once

#include <array>
#include <chrono>

namespace tv::shell {

class PageRestarts {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Millis = std::chrono::milliseconds;

  // Reloads in a row before giving up.
  static constexpr int kLimit = 3;
  // The pause before each of them: the first at once (a single crash should
  // cost the user nothing), then growing.
  static constexpr std::array<Millis, kLimit> kPauses{Millis(0), Millis(1000), Millis(4000)};
  // A page that has lived this long since it was shown again has recovered:
  // its next death starts a new row.
  static constexpr std::chrono::seconds kSettled{60};

  enum class Action {
    kReload,  // show the kept page again after `pause`
    kGiveUp,  // stop: say that the page cannot be shown, and log it
    kNone,    // given up before: nothing more
  };
  struct Plan {
    Action action;
    Millis pause{0};
    int attempt = 0;  // 1 for the first reload of a row
  };

  // The page's process ended at `now`.
  Plan lost(TimePoint now);
  // Whether a loss was answered with kGiveUp.
  bool gaveUp() const { return gaveUp_; }

 private:
  int inRow_ = 0;
  TimePoint shownAgain_{};
  bool gaveUp_ = false;
};

}  // namespace tv::shell
