// shell32.dll: known folders and ShellExecuteW, and the starting of files
// that the desktop shell shares. Opening goes to xdg-open, started directly
// (never through a shell) so that the file text is one argument whatever it
// holds.
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "sim/gate.h"
#include "sim/ui/desktop_shell.h"
#include "sim/base/environment.h"
#include "sim/base/host.h"
#include "sim/libraries.h"
#include "sim/base/memory.h"
#include "sim/base/root.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winapi_types.h"
#include "sys/winerror.h"

extern char** environ;

namespace tv::sim {
namespace {

constexpr int32_t kHresultInvalidArg = static_cast<int32_t>(0x80070057u);

std::mutex mu;
std::vector<control::ShellRecord>& records() {
  static std::vector<control::ShellRecord> r;
  return r;
}

bool captureFromEnvironment() {
  const char* v = std::getenv("TAVRIN_SIM_CAPTURE_SHELL");
  return v && std::string_view(v) == "1";
}

bool& capturing() {
  static bool on = captureFromEnvironment();
  return on;
}

std::string text(const char16_t* s) { return s ? utf8::fromUtf16(s) : std::string(); }

// The first executable xdg-open on PATH.
std::string findXdgOpen() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (true) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (!dir.empty()) {
      std::string candidate = dir + "/xdg-open";
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest = rest.substr(colon + 1);
  }
  return {};
}

bool runXdgOpen(const std::string& file) {
  std::string program = findXdgOpen();
  if (program.empty()) return false;
  std::string arg0 = "xdg-open";
  std::string arg1 = file;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  // xdg-open may hand over to a long-lived browser; reap it in the background.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

void* result(int32_t code) { return reinterpret_cast<void*>(static_cast<intptr_t>(code)); }

// What the process starts runs with the process's own elevation.
void* shellExecuteW(void* /*owner*/, const char16_t* verb, const char16_t* file, const char16_t* parameters,
                    const char16_t* directory, int32_t show) {
  return result(startFromShell({text(verb), text(file), text(parameters), text(directory), show,
                                control::ShellStarter::Process, elevated()}));
}

// Folders a test has made fail, with the HRESULT each fails with.
std::vector<std::pair<Guid, int32_t>>& failingFolders() {
  static std::vector<std::pair<Guid, int32_t>> f;
  return f;
}

std::optional<int32_t> plantedFailure(const Guid& id) {
  std::lock_guard lock(mu);
  for (const auto& [folder, hr] : failingFolders())
    if (folder == id) return hr;
  return std::nullopt;
}

int32_t shGetKnownFolderPath(const Guid* id, uint32_t /*flags*/, void* /*token*/, char16_t** path) {
  if (!path) return kHresultInvalidArg;
  *path = nullptr;
  if (!id) return kHresultInvalidArg;
  if (auto hr = plantedFailure(*id)) {
    // The caller frees the out pointer "whether SHGetKnownFolderPath
    // succeeds or not": a failure may hand out a block too.
    *path = allocateText(Heap::CoTask, u"");
    return *hr;
  }
  Folder folder;
  if (*id == sys::kFolderLocalAppData)
    folder = Folder::LocalAppData;
  else if (*id == sys::kFolderRoamingAppData)
    folder = Folder::RoamingAppData;
  else if (*id == sys::kFolderProgramFiles)
    folder = Folder::ProgramFiles;
  else if (*id == sys::kFolderProfile)
    folder = Folder::Profile;
  else
    return kHresultInvalidArg;  // a folder not present on this system
  std::string dir = folderPath(folder);
  // These folders always exist on Windows.
  makeDirs(dir, folder == Folder::ProgramFiles ? 0755 : 0700);
  *path = allocateText(Heap::CoTask, utf8::toUtf16(dir));
  return *path ? 0 : static_cast<int32_t>(0x8007000Eu);  // E_OUTOFMEMORY
}

}  // namespace

bool& refusingStarts() {
  static bool on = false;
  return on;
}

int32_t startFromShell(const control::ShellRecord& rec) {
  bool capture, refused;
  {
    std::lock_guard lock(mu);
    records().push_back(rec);
    capture = capturing();
    refused = refusingStarts();
  }
  if (refused) return kSeErrNoAssoc;
  if (rec.file.empty()) return kSeErrFileNotFound;
  if (!rec.verb.empty() && rec.verb != "open") return kSeErrNoAssoc;
  // xdg-open would read a leading '-' as an option of its own.
  if (rec.file.front() == '-') return kSeErrFileNotFound;
  if (capture) return kShellOk;
  return runXdgOpen(rec.file) ? kShellOk : kSeErrNoAssoc;
}

void resetShellDefaults() {
  {
    std::lock_guard lock(mu);
    capturing() = captureFromEnvironment();
    refusingStarts() = false;
    failingFolders().clear();
  }
  resetDesktopShellDefaults();
}

void installShell32() {
  installProcs("shell32.dll", {
                                  entry<"ShellExecuteW", &shellExecuteW>(),
                                  entry<"SHGetKnownFolderPath", &shGetKnownFolderPath>(),
                              });
}

namespace control {

void captureShell(bool on) {
  std::lock_guard lock(mu);
  capturing() = on;
}

void refuseShellStarts(bool refused) {
  std::lock_guard lock(mu);
  refusingStarts() = refused;
}

std::vector<ShellRecord> shellExecutions() {
  std::lock_guard lock(mu);
  return records();
}

void clearShellExecutions() {
  std::lock_guard lock(mu);
  records().clear();
}

void failKnownFolder(const Guid& folder, int32_t hresult) {
  std::lock_guard lock(mu);
  failingFolders().emplace_back(folder, hresult);
}

}  // namespace control
}  // namespace tv::sim
