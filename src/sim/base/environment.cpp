/*
 * Reads and changes the process's real environment while matching names without regard to ASCII
 * case, and builds the per-user folder paths under the simulation's root. Lookups and changes both
 * collect the matching spellings first and work on those, under one lock. The default folders are
 * created from the same paths that fill in their variables.
 */
#include "sim/base/environment.h"

#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "sim/base/root.h"

extern char** environ;

namespace tv::sim {
namespace {

// Not recursive: getEnv and setEnv each take it, so neither may be called with it held. spellings
// relies on its caller holding it while it walks environ.
std::mutex mu;

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// Every spelling of `name` present in the environment; the exact one first.
std::vector<std::string> spellings(std::string_view name) {
  // Owned copies, because setEnv removes entries from environ while it goes through this list.
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    auto n = entry.substr(0, eq);
    if (!sameName(n, name)) continue;
    if (n == name)
      out.insert(out.begin(), std::string(n));
    else
      out.emplace_back(n);
  }
  return out;
}

}  // namespace

std::optional<std::string> getEnv(std::string_view name) {
  std::lock_guard lock(mu);
  auto names = spellings(name);
  if (names.empty()) return std::nullopt;
  const char* v = std::getenv(names.front().c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void setEnv(std::string_view name, std::optional<std::string_view> value) {
  std::lock_guard lock(mu);
  // Removing every spelling first leaves one entry at most: with PATH and Path present, setting
  // "path" leaves only "path".
  for (auto& n : spellings(name)) unsetenv(n.c_str());
  if (value) setenv(std::string(name).c_str(), std::string(*value).c_str(), 1);
}

std::string folderPath(Folder folder) {
  std::string root = simRoot();
  std::string profile = root + "/Users/" + fileNameOf(currentUser());
  switch (folder) {
    case Folder::LocalAppData: return profile + "/AppData/Local";
    case Folder::RoamingAppData: return profile + "/AppData/Roaming";
    case Folder::ProgramFiles: return root + "/Program Files";
    case Folder::Profile: return profile;
  }
  return profile;
}

void setDefaultFolders() {
  struct Default {
    const char* name;
    Folder folder;
  };
  static const Default defaults[] = {{"LOCALAPPDATA", Folder::LocalAppData},
                                     {"APPDATA", Folder::RoamingAppData},
                                     {"ProgramFiles", Folder::ProgramFiles},
                                     {"USERPROFILE", Folder::Profile}};
  for (auto& d : defaults) {
    std::string path = folderPath(d.folder);
    // Runs even when the variable is already set, so the folder under the root exists either way.
    // The folders inside the user's profile are asked for with owner-only access.
    makeDirs(path, d.folder == Folder::ProgramFiles ? 0755 : 0700);
    // A variable set to an empty string counts as set and is kept.
    if (!getEnv(d.name)) setEnv(d.name, path);
  }
}

}  // namespace tv::sim
