/*
 * Derives the child's environment from the system folder's path alone: the path is cut at its
 * separators, the pieces fill a table, and the table is encoded as UTF-16.
 */
#include "winipcfg/netsh_env.h"

#include "sys/utf8.h"

namespace tv::winipcfg {

std::u16string netshEnvironment(std::string_view systemFolder) {
  // C:\Windows\system32 cut at its last separator gives C:\Windows, which cut at its first gives
  // C: as the drive.
  std::string_view windows = systemFolder.substr(0, systemFolder.find_last_of(kPathSeparator));
  std::string_view drive = windows.substr(0, windows.find(kPathSeparator));
  const std::string sep(1, kPathSeparator);
  const std::pair<std::string_view, std::string> vars[] = {
      {"ComSpec", std::string(systemFolder) + sep + "cmd.exe"},
      {"Path", std::string(systemFolder)},
      {"PATHEXT", ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC"},
      {"SystemDrive", std::string(drive)},
      {"SystemRoot", std::string(windows)},
      {"TEMP", std::string(windows) + sep + "TEMP"},
      {"TMP", std::string(windows) + sep + "TEMP"},
      {"windir", std::string(windows)},
  };
  std::u16string block;
  for (const auto& [name, value] : vars) {
    if (value.empty()) continue;  // no drive letter (the simulated system)
    block += utf8::toUtf16(std::string(name) + "=" + value);
    block += u'\0';
  }
  // The block is passed on without a length, so this extra zero is what marks its end.
  block += u'\0';
  return block;
}

}  // namespace tv::winipcfg
