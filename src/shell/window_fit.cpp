#include "shell/window_fit.h"

#include "sys/seam.h"

namespace tv::shell {
namespace {

constexpr uint32_t kSpiGetWorkArea = 48;
constexpr uint32_t kSwpNoSize = 0x0001, kSwpNoZOrder = 0x0004, kSwpNoActivate = 0x0010;

// Windows 10 1607 and later only, hence looked up when used.
const sys::Proc<uint32_t(void*)> kGetDpiForWindow("user32.dll", "GetDpiForWindow");
const sys::Proc<int32_t(uint32_t, uint32_t, void*, uint32_t)> kSystemParametersInfoW("user32.dll", "SystemParametersInfoW");
const sys::Proc<int32_t(void*, Rect*)> kGetWindowRect("user32.dll", "GetWindowRect");
const sys::Proc<int32_t(void*, void*, int32_t, int32_t, int32_t, int32_t, uint32_t)> kSetWindowPos("user32.dll",
                                                                                                 "SetWindowPos");

double scaleFactor(void* hwnd) {
  auto getDpi = kGetDpiForWindow.find();
  if (!getDpi) return 1.0;
  uint32_t dpi = (*getDpi)(hwnd);
  return dpi >= 96 ? dpi / 96.0 : 1.0;
}

}  // namespace

void fitWindow(WebView& window, int32_t width, int32_t height) {
  void* hwnd = window.handle();
  double factor = scaleFactor(hwnd);

  Rect work{};
  kSystemParametersInfoW(kSpiGetWorkArea, 0, &work, 0);  // a failure leaves an empty area: no cap, no centring shift

  int32_t clientWidth = static_cast<int32_t>(width * factor);
  int32_t clientHeight = static_cast<int32_t>(height * factor);
  int32_t workHeight = work.Bottom - work.Top;
  if (workHeight >= 1) {
    int32_t cap = workHeight - static_cast<int32_t>(48 * factor);
    if (clientHeight > cap) clientHeight = cap;
  }
  window.setSize(clientWidth, clientHeight, true);

  Rect outer{};
  kGetWindowRect(hwnd, &outer);
  int32_t x = work.Left + ((work.Right - work.Left) - (outer.Right - outer.Left)) / 2;
  int32_t y = work.Top + (workHeight - (outer.Bottom - outer.Top)) / 2;
  if (y < work.Top) y = work.Top;
  kSetWindowPos(hwnd, nullptr, x, y, 0, 0, kSwpNoSize | kSwpNoZOrder | kSwpNoActivate);
}

}  // namespace tv::shell
