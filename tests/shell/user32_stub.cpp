#include "user32_stub.h"

#include "sys/seam.h"
#ifndef _WIN32
#include "sim/libraries.h"
#endif

namespace tv::shell::testing {
namespace {

User32Stub* active = nullptr;

uint32_t getDpiForWindow(void* hwnd) {
  if (hwnd != active->hwnd) active->foreignHandle = true;
  return *active->dpi;
}

int32_t systemParametersInfoW(uint32_t action, uint32_t, void* pv, uint32_t) {
  active->spiCalls++;
  if (action != 48 || !pv) return 0;
  *static_cast<Rect*>(pv) = active->work;
  return 1;
}

int32_t getWindowRect(void* hwnd, Rect* r) {
  if (hwnd != active->hwnd) {
    active->foreignHandle = true;
    return 0;
  }
  *r = active->window;
  return 1;
}

// Moves the window but keeps its size; cx and cy are only recorded. The default 100 x 200 window
// moved to (300, 50) becomes 300, 50, 400, 250.
int32_t setWindowPos(void* hwnd, void* after, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags) {
  if (hwnd != active->hwnd) active->foreignHandle = true;
  active->setPosCalls++;
  active->insertAfter = after;
  active->posCx = cx;
  active->posCy = cy;
  active->posFlags = flags;
  int32_t w = active->window.Right - active->window.Left, h = active->window.Bottom - active->window.Top;
  active->window = {x, y, x + w, y + h};
  return 1;
}

}  // namespace

void User32Stub::install() {
  sys::isInstalled("user32.dll");  // let the simulated Windows register first, so it cannot replace us later
  active = this;
  sys::ProcMap procs{
      {"SystemParametersInfoW", reinterpret_cast<void*>(&systemParametersInfoW)},
      {"GetWindowRect", reinterpret_cast<void*>(&getWindowRect)},
      {"SetWindowPos", reinterpret_cast<void*>(&setWindowPos)},
  };
  // Whether dpi is set counts only here, while its value is read at each call: a test may change
  // it after install() but must not clear it.
  if (dpi) procs["GetDpiForWindow"] = reinterpret_cast<void*>(&getDpiForWindow);
  sys::installLibrary("user32.dll", procs);
}

User32Stub::~User32Stub() {
  sys::uninstallLibrary("user32.dll");
#ifndef _WIN32
  // The simulated Windows' own again, for the tests that follow.
  sim::installUser32();
  sim::installClipboard();
#endif
  active = nullptr;
}

}  // namespace tv::shell::testing
