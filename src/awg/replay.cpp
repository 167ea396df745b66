/*
 * Keeps one bit per counter in a ring of 128 words, clearing words as the newest counter moves
 * into them.
 */
#include "awg/replay.h"

#include <algorithm>

namespace tv::awg {

bool ReplayWindow::accept(uint64_t counter, uint64_t limit) {
  if (counter >= limit) return false;
  // Being below limit, counter cannot wrap to 0 here.
  uint64_t c = counter + 1;
  uint64_t word = c >> 6;
  if (c > top_) {
    uint64_t cur = top_ >> 6;
    // A jump beyond the ring clears each word once.
    uint64_t steps = std::min<uint64_t>(word - cur, kWords);
    for (uint64_t i = 1; i <= steps; ++i) bits_[(cur + i) % kWords] = 0;
    top_ = c;
  } else if (top_ - c >= kWindow) {
    return false;
  }
  uint64_t& w = bits_[word % kWords];
  uint64_t bit = uint64_t(1) << (c & 63);
  if (w & bit) return false;
  w |= bit;
  return true;
}

}  // namespace tv::awg
