#include "shell/window_fit.h"

#include "sys/winapi.h"

namespace tv::shell {
namespace {

// GetDpiForWindow is looked up when used: Windows before 10 version 1607
// lacks it, and the factor stays 1 there.
double scaleFactor(void* hwnd) {
  auto dpi = sys::getDpiForWindow(hwnd);
  return dpi && *dpi >= 96 ? *dpi / 96.0 : 1.0;
}

}  // namespace

void fitWindow(WebView& window, int32_t width, int32_t height) {
  void* hwnd = window.handle();
  double factor = scaleFactor(hwnd);
  // A work area that cannot be read stays empty: no cap, centred on 0,0.
  Rect work = sys::systemWorkArea().value_or(Rect{});

  int32_t clientWidth = static_cast<int32_t>(width * factor);
  int32_t clientHeight = static_cast<int32_t>(height * factor);
  int32_t workHeight = work.Bottom - work.Top;
  if (workHeight >= 1) {
    int32_t cap = workHeight - static_cast<int32_t>(48 * factor);
    if (clientHeight > cap) clientHeight = cap;
  }
  window.setSize(clientWidth, clientHeight, true);

  Rect outer = sys::getWindowRect(hwnd).value_or(Rect{});
  int32_t x = work.Left + ((work.Right - work.Left) - (outer.Right - outer.Left)) / 2;
  int32_t y = work.Top + (workHeight - (outer.Bottom - outer.Top)) / 2;
  if (y < work.Top) y = work.Top;
  (void)sys::setWindowPos(hwnd, nullptr, x, y, 0, 0, sys::kSwpNoSize | sys::kSwpNoZOrder | sys::kSwpNoActivate);
}

}  // namespace tv::shell
