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

constexpr int32_t kSwRestore = 9;

std::string env(std::string_view name) { return sys::getEnvironmentVariable(name).value_or(""); }

// Appending, created with mode 0600 when missing, write-only.
std::FILE* openLogFile(const fs::path& path) {
#ifdef _WIN32
  return _wfopen(path.wstring().c_str(), L"ab");
#else
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "ab");
  if (!f) ::close(fd);
  return f;
#endif
}

}  // namespace

std::string dataDir() {
  std::string base = env("LOCALAPPDATA");
  if (base.empty()) base = env("AppData");
  return joinPath(base, kDataFolderName);
}

void setupLog(const std::string& dir) {
  std::error_code ec;
  fs::path folder = sys::pathFromUtf8(dir);
  fs::create_directories(folder, ec);
  fs::permissions(folder, fs::perms::owner_all, ec);

  fs::path path = folder / std::string(kLogName);
  auto size = fs::file_size(path, ec);
  if (!ec && size > kLogRotateBytes) {
    fs::path old = path;
    old += ".old";
    fs::rename(path, old, ec);  // a failure leaves the log growing
  }
  log::setOutput(openLogFile(path));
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
  sys::showWindow(w, kSwRestore);
  (void)sys::setForegroundWindow(w);
}

}  // namespace tv::shell
