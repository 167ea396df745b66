// A display for the window tests: the one in DISPLAY, or a virtual one (Xvfb)
// started for this test process and stopped with it.
#pragma once

#include <string>

#include "sys/winapi_types.h"

namespace tv::shell::testing {

// Makes sure DISPLAY names a display; false when there is none and Xvfb
// cannot be started (the window tests skip then).
bool ensureDisplay();
// Stops the Xvfb this process started, if any.
void stopDisplay();
// Writes a picture of the screen area `r` to `png` (ImageMagick's import);
// false when that failed.
bool screenshot(const std::string& png, const sys::Rect& r);

}  // namespace tv::shell::testing
