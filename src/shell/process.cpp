#include "shell/process.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "sys/log.h"
#include "sys/paths.h"
#include "sys/utf8.h"
#include "sys/winapi.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tv::shell {
namespace fs = std::filesystem;

namespace {


std::string env(std::string_view name) { return sys::getEnvironmentVariable(name).value_or(""); }

// Creates the missing folders of `folder`, each one readable by its owner
// only, the way the last one always was.
void createPrivateFolders(const fs::path& folder) {
  std::error_code ec;
  if (folder.empty() || fs::exists(folder, ec)) return;
  fs::path parent = folder.parent_path();
  if (parent != folder) createPrivateFolders(parent);
  if (fs::create_directory(folder, ec)) fs::permissions(folder, fs::perms::owner_all, ec);
}

}  // namespace

std::FILE* openLogFile(const std::string& file) {
  fs::path path = sys::pathFromUtf8(file);
#ifdef _WIN32
  // "N": child processes (netsh) do not inherit the handle.
  return _wfopen(path.wstring().c_str(), L"abN");
#else
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "ab");
  if (!f) ::close(fd);
  return f;
#endif
}

std::string dataDir() {
  // The system's answer, never the environment's: a user can set
  // LOCALAPPDATA for their elevated processes too, and steer where this one
  // writes. The variables serve only a system that has no such folder.
  auto known = sys::getKnownFolderPath(sys::KnownFolder::LocalAppData);
  std::string base = known ? *known : std::string();
  if (base.empty()) base = env("LOCALAPPDATA");
  if (base.empty()) base = env("AppData");
  return joinPath(base, kDataFolderName);
}

void setupLog(const std::string& dir) {
  std::error_code ec;
  fs::path folder = sys::pathFromUtf8(dir);
  createPrivateFolders(folder);
  fs::permissions(folder, fs::perms::owner_all, ec);

  fs::path path = folder / std::string(kLogName);
  auto size = fs::file_size(path, ec);
  if (!ec && size > kLogRotateBytes) {
    fs::path old = path;
    old += ".old";
    fs::rename(path, old, ec);  // a failure leaves the log growing
  }
  log::setOutput(openLogFile(sys::pathToUtf8(path)));
}

int32_t messageBox(std::string_view text, uint32_t flags) { return sys::messageBox(text, kTitle, flags); }

void fatal(std::string_view text) {
  log::printf("FATAL: %s", text);
  messageBox(text, kMbIconError);
  std::_Exit(1);
}

void bringExistingToFront() {
  sys::WindowHandle w = sys::findWindow(kTitle);
  if (!w) return;
  sys::showWindow(w, sys::kSwRestore);
  (void)sys::setForegroundWindow(w);
}

}  // namespace tv::shell
