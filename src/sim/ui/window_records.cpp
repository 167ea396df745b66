#include "sim/ui/window_records.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

#include "sim/base/root.h"
#include "sys/winerror.h"

namespace tv::sim::windows::records {
namespace {

constexpr int kCounterBits = 10;  // Linux process ids fit in 22 bits
static_assert(kHandlesPerProcess == 1u << kCounterBits);
constexpr size_t kMaxRecord = 64 * 1024;

struct Published {
  int fd = -1;  // holds the exclusive lock
  std::string dir;
  Record record;
};

std::mutex mu;
std::map<uintptr_t, Published>& published() {
  static std::map<uintptr_t, Published> p;
  return p;
}

std::string nameOf(uintptr_t window) {
  char b[9];
  std::snprintf(b, sizeof b, "%08x", static_cast<unsigned>(window));
  return b;
}

std::optional<uintptr_t> windowOfName(std::string_view name) {
  if (name.size() != 8) return std::nullopt;
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), v, 16);
  if (ec != std::errc{} || end != name.data() + name.size() || nameOf(v) != name) return std::nullopt;
  return v;
}

// A socket name as the listeners make them: nothing that could leave the
// folder.
bool plainSocketName(std::string_view s) {
  return s.size() > 5 && s.ends_with(".sock") && std::all_of(s.begin(), s.end() - 5, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
         });
}

// Making, replacing and removing records happen one at a time across
// processes, so that a reader who finds a record's lock free can tell, under
// the gate, whether its owner is really gone.
class Gate {
 public:
  explicit Gate(const std::string& dir)
      : fd_(::open((dir + "/.gate").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (fd_ >= 0 && lockRetrying(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Gate() {
    if (fd_ >= 0) ::close(fd_);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string readAll(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; text.size() < kMaxRecord && (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string hexOf(std::string_view s) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "x";  // never empty
  for (unsigned char c : s) out += {kDigits[c >> 4], kDigits[c & 15]};
  return out;
}

std::optional<std::string> unhex(std::string_view s) {
  if (s.empty() || s[0] != 'x' || s.size() % 2 != 1) return std::nullopt;
  std::string out;
  for (size_t i = 1; i < s.size(); i += 2) {
    unsigned v = 0;
    auto [end, ec] = std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
    if (ec != std::errc{} || end != s.data() + i + 2) return std::nullopt;
    out += static_cast<char>(v);
  }
  return out;
}

template <class T>
bool number(std::string_view s, T& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && end == s.data() + s.size();
}

// "<pid> <thread> <socket> x<class in hex>\n<title>"
std::string format(const Record& r) {
  return std::to_string(getpid()) + " " + std::to_string(r.thread) + " " + r.socket + " " + hexOf(r.className) + "\n" +
         r.title;
}

std::optional<Record> parse(uintptr_t window, std::string_view text) {
  auto nl = text.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  std::string_view head = text.substr(0, nl), fields[4];
  for (auto& f : fields) {
    auto sp = head.find(' ');
    f = head.substr(0, sp);
    head = sp == std::string_view::npos ? std::string_view() : head.substr(sp + 1);
  }
  Record r;
  r.window = window;
  auto className = unhex(fields[3]);
  if (!number(fields[0], r.owner) || r.owner <= 0 || !number(fields[1], r.thread) || !className || !head.empty())
    return std::nullopt;
  r.socket = std::string(fields[2]);
  if (!plainSocketName(r.socket)) return std::nullopt;
  r.className = std::move(*className);
  r.title = std::string(text.substr(nl + 1));
  return r;
}

// A record whose lock is free once the gate is held belongs to a process
// that has ended (a live owner withdraws its records under the gate): it and
// its process's socket go.
void removeLeftover(const std::string& dir, uintptr_t window) {
  Gate gate(dir);
  if (!gate.held()) return;
  std::string path = dir + "/" + nameOf(window);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  bool ownerGone = lockRetrying(fd, LOCK_SH | LOCK_NB) == 0;
  std::string text = readAll(fd);
  ::close(fd);
  if (!ownerGone) return;
  ::unlink(path.c_str());
  if (auto r = parse(window, text)) ::unlink((dir + "/" + r->socket).c_str());
}

// The record of a window whose owner is alive.
std::optional<Record> readLive(const std::string& dir, uintptr_t window) {
  int fd = ::open((dir + "/" + nameOf(window)).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text = readAll(fd);
  bool ownerAlive = lockRetrying(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  if (!ownerAlive) {
    removeLeftover(dir, window);
    return std::nullopt;
  }
  return parse(window, text);
}

// Writes the record beside its place, locked, and moves it there, so that a
// reader sees the old record or the new one, whole, and never an unlocked
// one. Called with `mu` held.
Result<int> writeRecord(const std::string& dir, uintptr_t window, const Record& record) {
  Gate gate(dir);
  if (!gate.held()) return failSystem(ERROR_ACCESS_DENIED);
  std::string path = dir + "/" + nameOf(window);
  std::string next = path + ".new";
  int fd = ::open(next.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failSystem(ERROR_ACCESS_DENIED);
  std::string text = format(record);
  if (lockRetrying(fd, LOCK_EX | LOCK_NB) != 0 || !writeAll(fd, text) || ::rename(next.c_str(), path.c_str()) != 0) {
    ::unlink(next.c_str());
    ::close(fd);
    return failSystem(ERROR_ACCESS_DENIED);
  }
  return fd;
}

void withdraw(uintptr_t window, const Published& p) {
  Gate gate(p.dir);  // without it (the folder is gone) the unlink is all there is to do
  ::unlink((p.dir + "/" + nameOf(window)).c_str());
  ::close(p.fd);
}

}  // namespace

Result<std::string> folder() {
  std::string dir = simRoot() + "/windows/" + std::to_string(geteuid());
  if (!makeDirs(dir, 0700)) return failSystem(ERROR_PATH_NOT_FOUND);
  return dir;
}

uintptr_t handleFor(uint32_t counter) {
  return (static_cast<uintptr_t>(static_cast<uint32_t>(getpid())) << kCounterBits) |
         (counter & ((1u << kCounterBits) - 1));
}

Status publish(uintptr_t window, const Record& record) {
  auto dir = folder();
  if (!dir) return fail(dir.error());
  std::lock_guard lock(mu);
  auto fd = writeRecord(*dir, window, record);
  if (!fd) return fail(fd.error());
  auto& p = published();
  if (auto it = p.find(window); it != p.end()) ::close(it->second.fd);  // the replaced record's lock
  p[window] = Published{*fd, *dir, record};
  return {};
}

Status retitle(uintptr_t window, std::string_view title) {
  Record r;
  {
    std::lock_guard lock(mu);
    auto it = published().find(window);
    if (it == published().end()) return {};
    r = it->second.record;
  }
  r.title = std::string(title);
  return publish(window, r);
}

bool unpublish(uintptr_t window) {
  std::lock_guard lock(mu);
  auto it = published().find(window);
  if (it == published().end()) return false;
  withdraw(window, it->second);
  published().erase(it);
  return true;
}

size_t unpublishAll() {
  std::lock_guard lock(mu);
  size_t n = published().size();
  for (auto& [window, p] : published()) withdraw(window, p);
  published().clear();
  return n;
}

std::optional<Record> lookup(uintptr_t window) {
  if (window == 0 || window > UINT32_MAX) return std::nullopt;
  auto dir = folder();
  if (!dir) return std::nullopt;
  auto r = readLive(*dir, window);
  // This process's own windows are in its model; a record of its own that is
  // not there is being withdrawn.
  if (r && r->owner == getpid()) return std::nullopt;
  return r;
}

std::vector<Record> others() {
  std::vector<Record> out;
  auto dir = folder();
  if (!dir) return out;
  std::vector<uintptr_t> windows;
  if (DIR* d = ::opendir(dir->c_str())) {
    while (dirent* e = ::readdir(d))
      if (auto w = windowOfName(e->d_name)) windows.push_back(*w);
    ::closedir(d);
  }
  std::sort(windows.begin(), windows.end());
  for (auto w : windows)
    if (auto r = readLive(*dir, w); r && r->owner != getpid()) out.push_back(std::move(*r));
  return out;
}

}  // namespace tv::sim::windows::records
