#include "shell/window_fit.h"

#include <gtest/gtest.h>

#include "test_window.h"
#include "user32_stub.h"

namespace tv::shell {
namespace {

using testing::TestWindow;
using testing::User32Stub;

struct Fit {
  int32_t width = -1, height = -1;
  bool fixed = false;
  int sizeCalls = 0;
};

// Runs fitWindow(420, 740) against `user32`; the size the host was given.
Fit fit(User32Stub& user32) {
  user32.install();
  TestWindow window;
  window.hwnd = user32.hwnd;
  Fit got;
  window.onSetSize = [&](int32_t w, int32_t h, bool fixed) {
    got = {w, h, fixed, got.sizeCalls + 1};
    user32.setClient(w, h);
  };
  fitWindow(window, 420, 740);
  return got;
}

TEST(FitWindow, ScalesAndCapsTheClientArea) {
  struct Case {
    std::optional<uint32_t> dpi;
    int32_t workHeight;
    int32_t width, height;
  } cases[] = {
      {96, 1040, 420, 740},
      {96, 788, 420, 740},   // the smallest work area that leaves 740
      {96, 787, 420, 739},
      {144, 1400, 630, 1110},
      {144, 1000, 630, 928},  // 1000 - 72
      {120, 1000, 525, 925},  // the cap, 940, does not bite
      {108, 2000, 472, 832},  // 472.5 and 832.5 truncated
      {108, 800, 472, 746},   // 800 - 54 (48 * 1.125 = 54)
      {132, 800, 577, 734},   // 48 * 1.375 = 66
      {95, 1040, 420, 740},   // below 96: factor 1
      {72, 1040, 420, 740},
      {0, 1040, 420, 740},    // a failed call
      {std::nullopt, 1040, 420, 740},  // no GetDpiForWindow on this Windows
      {144, 0, 630, 1110},    // no work area: no cap
      {144, -20, 630, 1110},
      {192, 1040, 840, 944},  // 1480 capped at 1040 - 96
  };
  for (auto& c : cases) {
    User32Stub user32;
    user32.dpi = c.dpi;
    user32.work = {0, 0, 1920, c.workHeight};
    Fit got = fit(user32);
    SCOPED_TRACE(::testing::Message() << "dpi " << c.dpi.value_or(0) << " work height " << c.workHeight);
    EXPECT_EQ(got.sizeCalls, 1);
    EXPECT_EQ(got.width, c.width);
    EXPECT_EQ(got.height, c.height);
    EXPECT_TRUE(got.fixed);
    EXPECT_FALSE(user32.foreignHandle);
    EXPECT_EQ(user32.spiCalls, 1);
  }
}

TEST(FitWindow, CentresInTheWorkArea) {
  struct Case {
    Rect work;
    int32_t dpi;
    int32_t frameWidth, frameHeight;
    int32_t x, y;
  } cases[] = {
      // 436 by 779 outside.
      {{0, 0, 1920, 1040}, 96, 16, 39, 742, 130},
      {{100, 50, 2020, 1090}, 96, 16, 39, 842, 180},
      // Odd remainders truncate toward zero, also when negative.
      {{0, 0, 1921, 1041}, 96, 16, 39, 742, 131},
      {{0, 0, 437, 1041}, 96, 16, 39, 0, 131},
      // Wider than the work area: starts left of it, and stays there.
      {{0, 0, 300, 1040}, 96, 16, 39, -68, 130},
      {{50, 0, 350, 1040}, 96, 17, 39, -18, 130},  // (300 - 437) / 2 = -68
      // Taller than the work area: the top goes to the work area's top.
      {{0, 30, 1920, 700}, 96, 16, 400, 742, 30},
      // A work area that could not be read is empty: no cap, centred on 0.
      {{0, 0, 0, 0}, 96, 16, 39, -218, 0},
  };
  for (auto& c : cases) {
    User32Stub user32;
    user32.work = c.work;
    user32.dpi = c.dpi;
    user32.frameWidth = c.frameWidth;
    user32.frameHeight = c.frameHeight;
    fit(user32);
    SCOPED_TRACE(::testing::Message() << "work " << c.work.Left << "," << c.work.Top << "," << c.work.Right << ","
                                    << c.work.Bottom);
    EXPECT_EQ(user32.setPosCalls, 1);
    EXPECT_EQ(user32.window.Left, c.x);
    EXPECT_EQ(user32.window.Top, c.y);
    EXPECT_EQ(user32.insertAfter, nullptr);
    EXPECT_EQ(user32.posCx, 0);
    EXPECT_EQ(user32.posCy, 0);
    EXPECT_EQ(user32.posFlags, 21u);
  }
}

}  // namespace
}  // namespace tv::shell
