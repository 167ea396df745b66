#include "shell/process.h"

#include <cstdlib>
#include <memory>

#include "sys/log.h"
#include "sys/paths.h"
#include "sys/utf8.h"
#include "sys/winapi.h"


namespace tv::shell {
namespace {

std::string env(std::string_view name) { return sys::getEnvironmentVariable(name).value_or(""); }

// What the data folder holds: a folder left by an earlier version is taken
// over entry by entry, and the browser's folder, whose content nobody can
// vouch for, is set aside.
constexpr std::string_view kDataEntries[] = {"state.json", "state.json.tmp", "tavrin.log", "tavrin.log.old",
                                             "WebView2"};
constexpr std::string_view kDataSubfolders[] = {"WebView2"};

class HandleSink : public log::Sink {
 public:
  explicit HandleSink(sys::adminfiles::Handle h) : h_(std::move(h)) {}
  void write(std::string_view text) override { (void)sys::adminfiles::append(h_, text); }

 private:
  sys::adminfiles::Handle h_;
};

}  // namespace

Result<sys::adminfiles::Handle> openLogFile(const std::string& path) { return sys::adminfiles::openForAppend(path); }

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
  auto notes = sys::adminfiles::secureFolder(dir, kDataEntries, kDataSubfolders);
  if (!notes) {
    // Nothing is written where it could be redirected.
    log::setOutput(std::unique_ptr<log::Sink>());
    return;
  }
  std::string path = joinPath(dir, kLogName);
  auto size = sys::adminfiles::sizeOf(path);
  if (size && *size > kLogRotateBytes) (void)sys::adminfiles::replace(path, path + ".old");  // else it grows
  auto file = openLogFile(path);
  if (!file) {
    log::setOutput(std::unique_ptr<log::Sink>());
    return;
  }
  log::setOutput(std::make_unique<HandleSink>(std::move(*file)));
  for (const auto& n : *notes) log::line(n);
}

int32_t messageBox(std::string_view text, uint32_t flags) { return sys::messageBox(text, kTitle, flags); }

void fatal(std::string_view text) {
  // Logged first, because the box holds this thread until it is answered.
  log::printf("FATAL: %s", text);
  messageBox(text, kMbIconError);
  std::_Exit(1);
}

}  // namespace tv::shell
