// Message boxes, the shell and top-level windows.
#include "sys/lasterror.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winapi.h"
#include "sys/winerror.h"

namespace tv::sys {
namespace {

Proc<int32_t(void*, const char16_t*, const char16_t*, uint32_t)> kMessageBoxW("user32.dll", "MessageBoxW");
Proc<void*(const char16_t*, const char16_t*)> kFindWindowW("user32.dll", "FindWindowW");
Proc<int32_t(void*, int32_t)> kShowWindow("user32.dll", "ShowWindow");
Proc<int32_t(void*, int32_t)> kShowWindowAsync("user32.dll", "ShowWindowAsync");
Proc<int32_t(void*)> kSetForegroundWindow("user32.dll", "SetForegroundWindow");
Proc<uint32_t(void*)> kGetDpiForWindow("user32.dll", "GetDpiForWindow");
Proc<int32_t(uint32_t, uint32_t, void*, uint32_t)> kSystemParametersInfoW("user32.dll", "SystemParametersInfoW");
Proc<void*(void*, uint32_t)> kMonitorFromWindow("user32.dll", "MonitorFromWindow");
Proc<int32_t(void*, MonitorInfo*)> kGetMonitorInfoW("user32.dll", "GetMonitorInfoW");
Proc<int32_t(void*, Rect*)> kGetWindowRect("user32.dll", "GetWindowRect");
Proc<int32_t(void*, void*, int32_t, int32_t, int32_t, int32_t, uint32_t)> kSetWindowPos("user32.dll",
                                                                                        "SetWindowPos");

// Texts handed to Windows end at their first zero character; cut there
// explicitly so what is shown is what the caller can see.
std::u16string wide(std::string_view s) { return utf8::toUtf16(s.substr(0, s.find('\0'))); }

}  // namespace

int32_t messageBox(std::string_view text, std::string_view title, uint32_t flags) {
  auto t = wide(text);
  auto c = wide(title);
  return kMessageBoxW(nullptr, t.c_str(), c.c_str(), flags);
}

WindowHandle findWindow(std::string_view title) {
  auto t = wide(title);
  return kFindWindowW(nullptr, t.c_str());
}

bool showWindow(WindowHandle window, int32_t command) { return kShowWindow(window, command) != 0; }

Status showWindowAsync(WindowHandle window, int32_t command) {
  auto le = lastError();
  if (!kShowWindowAsync(window, command)) return failSystem(le.get());
  return {};
}

Status setForegroundWindow(WindowHandle window) {
  // This failure gets a fixed code instead of the last error, so a refusal by Windows and a dead
  // window handle look the same to the caller.
  if (!kSetForegroundWindow(window)) return failSystem(ERROR_ACCESS_DENIED);
  return {};
}

Result<uint32_t> getDpiForWindow(WindowHandle window) {
  // Uses find, which hands back a failed lookup as an error to return, because older Windows
  // versions lack this export.
  auto fn = kGetDpiForWindow.find();
  if (!fn) return fail(fn.error());
  return (*fn)(window);
}

Result<Rect> systemWorkArea() {
  auto le = lastError();
  // The function is fetched before the call, so that no lookup comes between a failing call and
  // the reading of its error through le.
  auto fn = kSystemParametersInfoW.get();
  Rect r{};
  if (!fn(kSpiGetWorkArea, 0, &r, 0)) return failSystem(le.get());
  return r;
}

Result<Rect> monitorWorkArea(WindowHandle window) {
  auto le = lastError();
  void* monitor = kMonitorFromWindow(window, kMonitorDefaultToNearest);
  // No last error is read here; a null monitor is reported as a bad window handle.
  if (!monitor) return failSystem(ERROR_INVALID_WINDOW_HANDLE);
  auto fn = kGetMonitorInfoW.get();
  MonitorInfo info{};
  // Must be set before the call: GetMonitorInfoW reads the size to learn which record it was given
  // and fails on a wrong one.
  info.cbSize = sizeof info;
  if (!fn(monitor, &info)) return failSystem(le.get());
  // The work area leaves out the taskbar. Its coordinates are those of the virtual screen, so they
  // can be negative on a monitor left of the primary one.
  return info.rcWork;
}

Result<Rect> getWindowRect(WindowHandle window) {
  auto le = lastError();
  auto fn = kGetWindowRect.get();
  Rect r{};
  if (!fn(window, &r)) return failSystem(le.get());
  return r;
}

Status setWindowPos(WindowHandle window, WindowHandle insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                    uint32_t flags) {
  auto le = lastError();
  auto fn = kSetWindowPos.get();
  if (!fn(window, insertAfter, x, y, cx, cy, flags)) return failSystem(le.get());
  return {};
}

}  // namespace tv::sys
