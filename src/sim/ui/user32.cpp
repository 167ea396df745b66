// user32.dll: message boxes and the top-level window functions over the
// window model.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "sim/gate.h"
#include "sim/ui/ui_control.h"
#include "sim/base/lasterror.h"
#include "sim/libraries.h"
#include "sim/ui/windows_model.h"
#include "sys/log.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winapi_types.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

// Guards answerOverride and the vector behind boxes(). The window functions below don't take it,
// since their state lives in the window model.
std::mutex mu;
// Empty means each box gets defaultAnswer for its own buttons. A set value is returned as it is,
// without checking that the box has such a button.
std::optional<int32_t> answerOverride;
// Callers hold mu while they use the returned reference. The vector is built on first use, so it
// does not depend on the order in which static objects are initialised.
std::vector<control::MessageBoxRecord>& boxes() {
  static std::vector<control::MessageBoxRecord> b;
  return b;
}

// What a user who only dismisses the box would get.
int32_t defaultAnswer(uint32_t type) {
  // The mask drops the icon and default-button bits, so 0x24 (MB_YESNO with MB_ICONQUESTION) is
  // matched as 0x4 and answers No. OK/Cancel, Yes/No/Cancel and Retry/Cancel all reach the
  // default, Cancel.
  switch (type & sys::kMbTypeMask) {
    case sys::kMbOk: return sys::kIdOk;
    case sys::kMbYesNo: return sys::kIdNo;
    case sys::kMbAbortRetryIgnore: return sys::kIdAbort;
    default: return sys::kIdCancel;
  }
}

// Waits for no user: the answer is settled at once, and the box leaves a record and a line on
// stderr and in the log.
int32_t messageBoxW(void* /*owner*/, const char16_t* text, const char16_t* caption, uint32_t type) {
  control::MessageBoxRecord rec;
  rec.text = text ? utf8::fromUtf16(text) : "";
  rec.title = caption ? utf8::fromUtf16(caption) : "Error";  // Windows' title when none is given
  rec.flags = type;
  {
    // Choosing the answer and storing the record under one lock keeps the two consistent when
    // another thread changes the override. The slower output below runs after the lock is
    // released.
    std::lock_guard lock(mu);
    rec.answer = answerOverride ? *answerOverride : defaultAnswer(type);
    boxes().push_back(rec);
  }
  std::fprintf(stderr, "[message box] %s: %s\n", rec.title.c_str(), rec.text.c_str());
  std::fflush(stderr);
  log::printf("message box %q: %q (answer %d)", rec.title, rec.text, rec.answer);
  return rec.answer;
}

// A class given as an atom (below 0x10000) names a class registered with
// RegisterClass, which the model's windows are not made with.
bool isAtom(const char16_t* className) { return reinterpret_cast<uintptr_t>(className) < 0x10000; }

// Keeps a null name (no condition on it) apart from an empty one, which becomes an empty string to
// compare with.
std::optional<std::string> text(const char16_t* s) {
  if (!s) return std::nullopt;
  return utf8::fromUtf16(s);
}

void* findWindowExW(void* parent, void* after, const char16_t* className, const char16_t* windowName) {
  // Top-level windows only: the model has no child or message-only windows.
  if (parent || (className && isAtom(className))) {
    // A parent handle that names no window is reported as invalid. A live parent, or an atom
    // without a parent, counts as a search that found nothing.
    setLastError(parent && !windows::exists(parent) ? ERROR_INVALID_WINDOW_HANDLE : ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // There are two ways to find nothing: the search itself can fail with its own error, or it can
  // succeed holding a null window, which gets ERROR_FILE_NOT_FOUND below.
  auto found = windows::find(text(className), text(windowName), after);
  if (!found) {
    setLastError(found.error().systemCode());
    return nullptr;
  }
  if (!*found) setLastError(ERROR_FILE_NOT_FOUND);
  return *found;
}

void* findWindowW(const char16_t* className, const char16_t* windowName) {
  return findWindowExW(nullptr, nullptr, className, windowName);
}

// The thread that made the window, and its process; 0 for no window.
uint32_t getWindowThreadProcessId(void* window, uint32_t* process) {
  auto o = windows::owner(window);
  if (!o) {
    setLastError(o.error().systemCode());
    return 0;
  }
  // The process pointer is optional, and it is left unwritten when the lookup above fails.
  if (process) *process = o->process;
  return o->thread;
}

int32_t showWindow(void* window, int32_t command) {
  auto was = windows::show(window, command);
  if (!was) {
    setLastError(was.error().systemCode());
    return 0;
  }
  // The result tells the earlier state, not success: 0 also comes back for a window that was
  // hidden before. Only the failure path sets the last error.
  return *was ? 1 : 0;
}

int32_t showWindowAsync(void* window, int32_t command) {
  // With the third argument true the request is only queued, so the return value tells whether
  // that worked and not the window's earlier state.
  auto queued = windows::show(window, command, true);
  if (!queued) {
    setLastError(queued.error().systemCode());
    return 0;
  }
  return 1;
}

// Fails without a last error, as Windows' does.
int32_t setForegroundWindow(void* window) { return windows::setForeground(window) ? 1 : 0; }

uint32_t getDpiForWindow(void* window) {
  auto d = windows::dpi(window);
  if (!d) {
    setLastError(d.error().systemCode());
    return 0;
  }
  return *d;
}

int32_t systemParametersInfoW(uint32_t action, uint32_t /*param*/, void* out, uint32_t /*winIni*/) {
  // The work area is the one action answered; any other, or a null buffer, fails before anything
  // is written.
  if (action != sys::kSpiGetWorkArea || !out) {
    setLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  sys::Rect r = windows::workArea();
  std::memcpy(out, &r, sizeof r);
  return 1;
}

// One monitor: every window is on the primary one.
void* const kPrimaryMonitor = reinterpret_cast<void*>(uintptr_t{0x10001});

void* monitorFromWindow(void* window, uint32_t flags) {
  // With flags 0 an unknown window gives null; any other flags value falls back to the primary
  // monitor.
  if (windows::exists(window) || flags != 0) return kPrimaryMonitor;  // MONITOR_DEFAULTTONULL is 0
  return nullptr;
}

int32_t getMonitorInfoW(void* monitor, sys::MonitorInfo* info) {
  // The caller must fill in cbSize first. A larger size, as for MONITORINFOEXW, is accepted, but
  // only the basic fields are written.
  if (monitor != kPrimaryMonitor || !info || info->cbSize < sizeof(sys::MonitorInfo)) {
    setLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  info->rcMonitor = windows::monitor();
  info->rcWork = windows::workArea();
  info->dwFlags = sys::kMonitorInfoPrimary;
  return 1;
}

int32_t getWindowRect(void* window, sys::Rect* out) {
  auto r = windows::rect(window);
  if (!r || !out) {
    // A bad window takes precedence over a null out pointer, and r.error() is read only when r
    // holds an error.
    setLastError(r ? ERROR_INVALID_PARAMETER : r.error().systemCode());
    return 0;
  }
  *out = *r;
  return 1;
}

int32_t setWindowPos(void* window, void* insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                     uint32_t flags) {
  if (auto done = windows::setPos(window, insertAfter, x, y, cx, cy, flags); !done) {
    setLastError(done.error().systemCode());
    return 0;
  }
  return 1;
}

// Shared by installation, reset and setGetDpiForWindowAvailable, so that a hidden function comes
// back as the same entry.
const Entry kGetDpiForWindow = entry<"GetDpiForWindow", &getDpiForWindow>();

}  // namespace

// Recorded boxes survive a reset; clearMessageBoxes drops them. The lock is released before the
// window model is reset, so mu is not held across that call.
void resetUser32Defaults() {
  {
    std::lock_guard lock(mu);
    answerOverride.reset();
  }
  windows::resetDefaults();
  replaceProc("user32.dll", kGetDpiForWindow);
}

void installUser32() {
  installProcs("user32.dll",
               {
                   entry<"MessageBoxW", &messageBoxW>(),
                   entry<"FindWindowW", &findWindowW>(),
                   entry<"FindWindowExW", &findWindowExW>(),
                   entry<"GetWindowThreadProcessId", &getWindowThreadProcessId>(),
                   entry<"ShowWindow", &showWindow>(),
                   entry<"ShowWindowAsync", &showWindowAsync>(),
                   entry<"SetForegroundWindow", &setForegroundWindow>(),
                   kGetDpiForWindow,
                   entry<"SystemParametersInfoW", &systemParametersInfoW>(),
                   entry<"MonitorFromWindow", &monitorFromWindow>(),
                   entry<"GetMonitorInfoW", &getMonitorInfoW>(),
                   entry<"GetWindowRect", &getWindowRect>(),
                   entry<"SetWindowPos", &setWindowPos>(),
               });
}

namespace control {

void setMessageBoxAnswer(std::optional<int32_t> answer) {
  std::lock_guard lock(mu);
  answerOverride = answer;
}

// Returns a copy made under the lock, so the caller can walk it while other threads show more
// boxes.
std::vector<MessageBoxRecord> messageBoxes() {
  std::lock_guard lock(mu);
  return boxes();
}

void clearMessageBoxes() {
  std::lock_guard lock(mu);
  boxes().clear();
}

void setGetDpiForWindowAvailable(bool available) {
  if (available)
    replaceProc("user32.dll", kGetDpiForWindow);
  else
    sys::hideProc("user32.dll", "GetDpiForWindow");
}

}  // namespace control
}  // namespace tv::sim
