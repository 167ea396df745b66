// The process shell's small services: the data folder, the log, the
// process-wide message box and the fatal stop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sys/admin_files.h"
#include "sys/error.h"
#include "sys/paths.h"
#include "version.h"

namespace tv::shell {

inline constexpr std::string_view kVersion = TAVRIN_VERSION;
inline constexpr std::string_view kTitle = "Tavrin VPN";
inline constexpr std::string_view kMutexName = "Local\\TavrinVPN.SingleInstance";
inline constexpr std::string_view kDataFolderName = "Tavrin";
inline constexpr std::string_view kLogName = "tavrin.log";
inline constexpr uint64_t kLogRotateBytes = 1 << 20;

// Message-box flags and answers used here.
inline constexpr uint32_t kMbIconError = 16;     // MB_OK | MB_ICONERROR
inline constexpr uint32_t kMbYesNoWarning = 52;  // MB_YESNO | MB_ICONWARNING
inline constexpr int32_t kIdYes = 6;

// The system's local application-data folder joined with "Tavrin"; only when
// the system has none, "LOCALAPPDATA", else "AppData", else the bare name.
// Does not create it.
std::string dataDir();

// Opens a log for appending, created for SYSTEM and Administrators alone
// when missing; never a link. The handle is not inherited by child
// processes.
Result<sys::adminfiles::Handle> openLogFile(const std::string& path);

// Makes `dir` the data folder only SYSTEM and Administrators can open (a
// link or a foreign entry is set aside, logged), rotates a log over 1 MiB to
// ".old" and sends the process log to "tavrin.log" in it; discards logging
// when the folder cannot be secured or the file cannot be opened.
void setupLog(const std::string& dir);

// A modal box with no owner, titled "Tavrin VPN"; the button pressed.
int32_t messageBox(std::string_view text, uint32_t flags);

// Logs "FATAL: text", shows the text with an error icon and ends the process
// with exit code 1, with no clean-up.
[[noreturn]] void fatal(std::string_view text);

using sys::joinPath;

}  // namespace tv::shell
