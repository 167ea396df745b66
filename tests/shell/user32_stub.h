// A small user32 for the window placement tests: one window whose outer
// rectangle is its client area plus a frame, a work area and a DPI the test
// sets. Installed into the seam in place of the system's (on Windows too),
// so the tests depend neither on the display nor on the simulated Windows.
#pragma once

#include <cstdint>
#include <optional>

#include "shell/window_fit.h"

namespace tv::shell::testing {

struct User32Stub {
  // What the test sets.
  std::optional<uint32_t> dpi = 96;  // nullopt: GetDpiForWindow is missing (older Windows)
  Rect work{0, 0, 1920, 1040};
  int32_t frameWidth = 16, frameHeight = 39;
  void* hwnd = reinterpret_cast<void*>(0x1234);

  // The window.
  Rect window{10, 20, 110, 220};
  // What the code did.
  int spiCalls = 0, setPosCalls = 0;
  void* insertAfter = reinterpret_cast<void*>(1);
  int32_t posCx = -1, posCy = -1;
  uint32_t posFlags = 0;
  bool foreignHandle = false;

  // Resizes the window to a client area, keeping its top-left corner.
  void setClient(int32_t width, int32_t height) {
    window.Right = window.Left + width + frameWidth;
    window.Bottom = window.Top + height + frameHeight;
  }

  // Puts this stub in the seam as user32.dll; removes it on destruction.
  void install();
  ~User32Stub();
};

}  // namespace tv::shell::testing
