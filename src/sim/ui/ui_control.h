// Controls of the simulated Windows' user interface: message boxes, the
// shell, top-level windows, DPI and the monitor, for tests and for the Linux
// window host. Like every control, nothing here is reachable from the
// program's own code paths, which only see the seam.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sys/winapi_types.h"

namespace tv::sim::control {

// ---- message boxes -----------------------------------------------------------
struct MessageBoxRecord {
  std::string text;
  std::string title;
  uint32_t flags = 0;
  int32_t answer = 0;
};
// The button every message box answers with; nullopt gives the default:
// OK for OK boxes, No for Yes/No boxes, Cancel where there is one, Abort for
// Abort/Retry/Ignore.
void setMessageBoxAnswer(std::optional<int32_t> answer);
std::vector<MessageBoxRecord> messageBoxes();
void clearMessageBoxes();

// ---- shell -------------------------------------------------------------------
// Who started a file: the process itself (ShellExecuteW), with the process's
// elevation, or the desktop shell (IShellDispatch2::ShellExecute), which
// runs as the signed-in user, never elevated.
enum class ShellStarter { Process, DesktopShell };
struct ShellRecord {
  std::string verb;
  std::string file;
  std::string parameters;
  std::string directory;
  int32_t show = 0;
  ShellStarter starter = ShellStarter::Process;
  bool elevated = false;
  // The starter had been allowed to take the foreground (the desktop shell
  // through CoAllowSetForegroundWindow), so what it opened comes to the
  // front rather than behind our window.
  bool foreground = false;
};
// While capturing, the shell only records; otherwise it also runs xdg-open
// when present. TAVRIN_SIM_CAPTURE_SHELL=1 starts it capturing.
void captureShell(bool on);
// No program is registered to open what is started: every start is
// recorded and fails with SE_ERR_NOASSOC (the desktop shell's ShellExecute
// with HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION)), until the defaults are
// restored.
void refuseShellStarts(bool refused);
std::vector<ShellRecord> shellExecutions();
void clearShellExecutions();
// SHGetKnownFolderPath fails for `folder` with `hresult` (E_FAIL,
// E_INVALIDARG…) until the defaults are restored.
void failKnownFolder(const Guid& folder, int32_t hresult);

// ---- the clipboard -----------------------------------------------------------
// Another program holds the clipboard open: OpenClipboard fails with
// ERROR_ACCESS_DENIED until it lets go.
void holdClipboard(bool held);
// The clipboard's CF_UNICODETEXT, up to its first zero.
std::optional<std::string> clipboardText();
// Whether some thread of this process has the clipboard open.
bool clipboardOpen();

// ---- the desktop shell (Explorer) --------------------------------------------
enum class DesktopShell {
  Running,         // Explorer is the shell and shows the desktop (the default)
  WithoutDesktop,  // Explorer runs without a desktop window: FindWindowSW finds none
  NotRunning,      // its server cannot be started: CO_E_SERVER_EXEC_FAILURE
  NotRegistered,   // another program is the shell: REGDB_E_CLASSNOTREG
};
void setDesktopShell(DesktopShell state);
// The desktop shell's objects answer E_NOINTERFACE for `iid`, as an older or
// a replacement shell without that interface would (until the defaults are
// restored).
void refuseDesktopShellInterface(const Guid& iid);
// Whether the desktop shell holds the right to take the foreground that
// CoAllowSetForegroundWindow gave it and no start has used yet.
bool desktopShellMayTakeForeground();
// The desktop shell's objects this process still holds a reference to.
size_t liveDesktopShellObjects();

// ---- windows -----------------------------------------------------------------
struct WindowState {
  std::string title;
  sys::Rect rect{};  // outer rectangle, screen coordinates
  bool visible = true;
  bool minimized = false;
  bool maximized = false;
  uint32_t dpi = 0;  // 0: the default DPI
  // The window class it was made with; FindWindowW compares it, without
  // regard to case, as the title.
  std::string className;
};

// What the program asked of a window, after the model has applied it.
enum class WindowAction { Show, Move, Foreground };
struct WindowRequest {
  WindowAction action;
  int32_t showCommand = 0;  // Show: the SW_* command
  sys::Rect rect{};         // Move: the new outer rectangle
  uint32_t flags = 0;       // Move: the SWP_* flags
};
// Called on the thread of the system call (for a call made by another
// process, on this process's listener thread), with no lock of the
// simulation held; it must not block on the window's own thread.
using WindowCallback = std::function<void(void* window, const WindowRequest& request)>;

// A top-level window appears (on top, in the foreground when visible), to
// other processes of the same sim root too, made by the calling thread;
// nullptr when this process has used up its handles.
void* registerWindow(const WindowState& state, WindowCallback onRequest = {});
// The host reports a change the real window went through.
void updateWindow(void* window, const WindowState& state);
// The window goes; returns once no callback for it is running (a callback
// may unregister its own window).
void unregisterWindow(void* window);
std::optional<WindowState> windowState(void* window);
void* foregroundWindow();

// DPI of windows whose own DPI is 0 (default 96).
void setDefaultDpi(uint32_t dpi);
void setWindowDpi(void* window, uint32_t dpi);
// The primary monitor and its work area (default 1920x1080 with a 40-pixel
// task bar at the bottom).
void setMonitor(sys::Rect monitor, sys::Rect workArea);
// How long a call on another process's window waits for its owner before
// failing with ERROR_TIMEOUT (default 5 s; zero gives the default back).
void setWindowReplyWait(std::chrono::milliseconds wait);
// Whether this process may take the foreground though none of its windows
// has it: it was started by the foreground process, received the last
// input, or was allowed by AllowSetForegroundWindow (default: none of
// these, so SetForegroundWindow fails). A process that has the foreground
// window may always set it.
void setForegroundRight(bool right);
// Hides GetDpiForWindow, as on Windows before 10 version 1607.
void setGetDpiForWindowAvailable(bool available);

}  // namespace tv::sim::control
