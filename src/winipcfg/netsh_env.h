// What netsh.exe starts with. It runs elevated on our behalf, so it takes
// nothing from our environment or current folder, which the user (and any
// program of the user's) can set: only values derived from the system
// folder.
#pragma once

#include <string>
#include <string_view>

namespace tv::winipcfg {

// The folder separator of the system's paths.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';  // the simulated system folder is a Linux folder
#endif

// The environment block for netsh.exe (CREATE_UNICODE_ENVIRONMENT): each
// "Name=Value" ended by a zero, sorted by name without regard to case, and an
// empty string at the end. From the system folder ("C:\Windows\system32")
// and its parent, the Windows folder:
//   ComSpec      the system folder\cmd.exe
//   Path         the system folder
//   PATHEXT      Windows' default
//   SystemDrive  the Windows folder's drive ("C:"), when it has one
//   SystemRoot   the Windows folder
//   TEMP, TMP    the Windows folder\TEMP, as the system's own services have
//   windir       the Windows folder
std::u16string netshEnvironment(std::string_view systemFolder);

}  // namespace tv::winipcfg
