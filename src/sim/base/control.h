// Controls of the simulated Windows for tests and for the Linux window host.
// Every setting here changes what the simulated system functions answer;
// nothing here is reachable from the program's own code paths, which only
// see the seam.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sys/winapi_types.h"

namespace tv::sim::control {

// Restores every setting below to its default (records are kept).
void resetDefaults();

// ---- files and user ----------------------------------------------------------
// The folder for key files, mutex lock files and the Windows-like folders;
// nullopt returns to $TAVRIN_SIM_ROOT or $HOME/.local/share/tavrin-sim.
void setRoot(std::optional<std::string> dir);
std::string root();
// The user the simulated system runs as (DPAPI keys, folders); nullopt
// returns to the effective user of the process.
void setCurrentUser(std::optional<std::string> name);
std::string user();

// ---- kernel ------------------------------------------------------------------
// Blocks handed out by the system and not yet given back (LocalFree,
// CoTaskMemFree).
size_t liveAllocations();
size_t openHandles();
// GetUserDefaultUILanguage's answer; nullopt returns to the locale.
void setUILanguage(std::optional<uint16_t> langId);
uint16_t langIdForLocale(std::string_view locale);
// The host name (GetComputerNameExW); nullopt returns to gethostname().
void setHostName(std::optional<std::string> name);
// Token elevation; nullopt returns to "effective user id 0".
void setElevated(std::optional<bool> elevated);
// What the process last gave SetDefaultDllDirectories; 0 before (the search
// a process starts with). It lasts for the process, as on Windows.
uint32_t defaultDllDirectories();
// Milliseconds added to GetTickCount64. Waits with a limit count these
// milliseconds too, so advancing the tick ends them (a suspend does not: on
// Windows 8 and later such waits leave out the time the machine slept).
void advanceTick(int64_t ms);
// Waits with a limit (WaitForSingleObject, WaitForMultipleObjects) now in
// progress, so that a test advances the tick only once one has begun.
size_t timedWaits();
// The machine sleeps for `ms` and wakes: the tick count and the system time
// jump forward together, as a running program sees a suspend.
void suspend(int64_t ms);

// ---- processes and pipes -----------------------------------------------------
struct PipeRecord {
  void* read = nullptr;
  void* write = nullptr;
};
struct HandleInformationRecord {
  void* handle = nullptr;
  uint32_t mask = 0;
  uint32_t flags = 0;
};
struct LaunchRecord {
  std::string program;
  bool inheritHandles = false;
  void* stdInput = nullptr;
  void* stdOutput = nullptr;
  void* stdError = nullptr;
  // PROC_THREAD_ATTRIBUTE_HANDLE_LIST, when the launch gave one: then the
  // child inherits these handles and no other.
  std::optional<std::vector<void*>> handleList;
};
// In call order: CreatePipe, SetHandleInformation, CreateProcessW.
std::vector<PipeRecord> pipes();
std::vector<HandleInformationRecord> handleInformationCalls();
std::vector<LaunchRecord> launches();
void clearProcessRecords();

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
struct ShellRecord {
  std::string verb;
  std::string file;
  std::string parameters;
  std::string directory;
  int32_t show = 0;
};
// While capturing, ShellExecuteW only records; otherwise it also runs
// xdg-open when present. TAVRIN_SIM_CAPTURE_SHELL=1 starts it capturing.
void captureShell(bool on);
std::vector<ShellRecord> shellExecutions();
void clearShellExecutions();

// ---- windows -----------------------------------------------------------------
struct WindowState {
  std::string title;
  sys::Rect rect{};  // outer rectangle, screen coordinates
  bool visible = true;
  bool minimized = false;
  bool maximized = false;
  uint32_t dpi = 0;  // 0: the default DPI
};

// What the program asked of a window, after the model has applied it.
enum class WindowAction { Show, Move, Foreground };
struct WindowRequest {
  WindowAction action;
  int32_t showCommand = 0;  // Show: the SW_* command
  sys::Rect rect{};         // Move: the new outer rectangle
  uint32_t flags = 0;       // Move: the SWP_* flags
};
// Called on the thread of the system call, with no lock of the simulation
// held; it must not block on the window's own thread.
using WindowCallback = std::function<void(void* window, const WindowRequest& request)>;

// A top-level window appears (on top, in the foreground when visible).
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
// Hides GetDpiForWindow, as on Windows before 10 version 1607.
void setGetDpiForWindowAvailable(bool available);

}  // namespace tv::sim::control
