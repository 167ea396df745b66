// Final size and position of the window for the monitor's DPI and the
// screen's work area.
#pragma once

#include <cstdint>

#include "shell/webview.h"
#include "sys/winapi_types.h"

namespace tv::shell {

using sys::Rect;

// Scales width by height (device-independent pixels) to the window's DPI,
// caps the height to the work area, sets the client area through the host
// as fixed-size and centres the window in the primary monitor's work area.
void fitWindow(WebView& window, int32_t width, int32_t height);

}  // namespace tv::shell
