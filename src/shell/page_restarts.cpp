/*
 * Decides, each time the page's process is lost, between a reload after a growing pause and giving
 * up for good.
 */
#include "shell/page_restarts.h"

namespace tv::shell {

PageRestarts::Plan PageRestarts::lost(TimePoint now) {
  if (gaveUp_) return {Action::kNone};
  if (inRow_ > 0 && now - shownAgain_ >= kSettled) inRow_ = 0;
  if (inRow_ == kLimit) {
    gaveUp_ = true;
    return {Action::kGiveUp};
  }
  Millis pause = kPauses[static_cast<size_t>(inRow_)];
  ++inRow_;
  // Counted from the planned reload, so the pause itself is not taken for time lived.
  shownAgain_ = now + pause;
  return {Action::kReload, pause, inRow_};
}

}  // namespace tv::shell
