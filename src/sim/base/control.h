// Controls of the simulated Windows' kernel, files and user, for tests and
// for the Linux window host (the window, message box and shell controls are
// in ui/ui_control.h).
// Every setting here changes what the simulated system functions answer;
// nothing here is reachable from the program's own code paths, which only
// see the seam.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tv::sim::control {

// Restores every setting of the simulated system, these and the user
// interface's, to its default (records are kept, but for the fault plan's
// counts and log, sim/faults.h, which start again).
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
// CoTaskMemFree, SysFreeString).
size_t liveAllocations();
// Global memory blocks (GlobalAlloc) not freed, the clipboard's included.
size_t liveGlobalBlocks();
// The next `count` GlobalAlloc calls fail with ERROR_NOT_ENOUGH_MEMORY.
void failGlobalAllocs(size_t count);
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
// Returns once a wait with a limit (WaitForSingleObject,
// WaitForMultipleObjects) is in progress, so that a test advances the tick
// only once one has begun.
void awaitTimedWait();
// Timed waits begun since the process started; and a wait until `n` have.
size_t timedWaitsBegun();
void awaitTimedWaitsBegun(size_t n);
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
  // The environment block given ("Name=Value" each), and the current folder
  // given; none: the child takes the caller's.
  std::optional<std::vector<std::string>> environment;
  std::optional<std::string> currentDirectory;
};
// In call order: CreatePipe, SetHandleInformation, CreateProcessW.
std::vector<PipeRecord> pipes();
std::vector<HandleInformationRecord> handleInformationCalls();
std::vector<LaunchRecord> launches();
void clearProcessRecords();
// The calls that build a process's attribute list. SizeQuery is
// InitializeProcThreadAttributeList without a list, which fails by design
// with ERROR_INSUFFICIENT_BUFFER; a planted failure replaces that answer.
enum class AttributeCall { SizeQuery, Initialize, Update };
// Every such call fails with `code` (ERROR_INVALID_PARAMETER,
// ERROR_NOT_ENOUGH_MEMORY…) until the defaults are restored; 0 ends that.
void failAttributeCall(AttributeCall call, uint32_t code);
// Attribute lists initialized and not yet deleted.
size_t liveAttributeLists();
// While held, TerminateProcess succeeds but the process stays terminating
// (it never ends by that call), as one stuck in a driver's call does.
void holdTermination(bool held);

}  // namespace tv::sim::control
