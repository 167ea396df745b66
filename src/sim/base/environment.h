// The process environment as Windows shows it: the real environment of the
// Linux process, with names compared without regard to case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tv::sim {

std::optional<std::string> getEnv(std::string_view name);
// nullopt removes the variable (every spelling of its name).
void setEnv(std::string_view name, std::optional<std::string_view> value);

enum class Folder { LocalAppData, RoamingAppData, ProgramFiles, Profile };
// The simulated user's Windows-like folders under the sim root.
std::string folderPath(Folder folder);

// Points LOCALAPPDATA, APPDATA, ProgramFiles and USERPROFILE at those folders
// when they are not set, and creates the folders.
void setDefaultFolders();

}  // namespace tv::sim
