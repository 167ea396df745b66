/*
 * Resolves the folder the simulation stores its data in and the name of its current user, and
 * holds helpers for making folders, file names and file locks. The two lookups read overrides set
 * through the control functions, under one shared mutex, and otherwise ask the environment or the
 * password database. Nothing is cached, so a changed override shows on the next call.
 */
#include "sim/base/root.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/base/control.h"

namespace tv::sim {
namespace {

std::mutex mu;
std::optional<std::string> rootOverride;
std::optional<std::string> userOverride;

std::string homeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  struct passwd pw, *res = nullptr;
  char buf[4096];
  // A return of 0 with a null res means the uid has no entry, so both are checked.
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir) return res->pw_dir;
  return "/tmp";
}

}  // namespace

std::string simRoot() {
  {
    std::lock_guard lock(mu);
    if (rootOverride) return *rootOverride;
  }
  if (const char* r = std::getenv("TAVRIN_SIM_ROOT"); r && *r) return r;
  return homeDir() + "/.local/share/tavrin-sim";
}

std::string currentUser() {
  {
    std::lock_guard lock(mu);
    if (userOverride) return *userOverride;
  }
  struct passwd pw, *res = nullptr;
  char buf[4096];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name) return res->pw_name;
  return "uid" + std::to_string(geteuid());
}

bool makeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return false;
  // Starting at 1 keeps a leading '/' from giving an empty prefix: "/a/b" makes "/a", then "/a/b".
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    // EEXIST also covers a plain file, which the final stat turns into false.
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string fileNameOf(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // A leading '.' is escaped, so ".." becomes "%2E." and cannot name the parent folder.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || (c == '.' && !out.empty());
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

int lockRetrying(int fd, int op) {
  int r;
  do r = flock(fd, op);
  while (r != 0 && errno == EINTR);
  return r;
}

namespace control {

void setRoot(std::optional<std::string> dir) {
  std::lock_guard lock(mu);
  rootOverride = std::move(dir);
}

std::string root() { return simRoot(); }

void setCurrentUser(std::optional<std::string> name) {
  std::lock_guard lock(mu);
  userOverride = std::move(name);
}

std::string user() { return currentUser(); }

}  // namespace control
}  // namespace tv::sim
