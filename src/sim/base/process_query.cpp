#include "sim/base/process_query.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

#include "sim/base/handles.h"
#include "sim/base/host.h"
#include "sim/base/lasterror.h"
#include "sim/base/root.h"
#include "sim/gate.h"
#include "sim/libraries.h"
#include "sys/instance_values.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

constexpr uint32_t kQueryRights = sys::kProcessQueryInformation | sys::kProcessQueryLimitedInformation;

// What a handle from OpenProcess refers to, taken when it was opened: a
// process's image and token do not change while it runs.
struct OpenedProcess : KernelObject {
  pid_t pid = 0;
  uint32_t access = 0;
  std::string image;
  bool elevated = false;
};

std::string recordFolder() { return simRoot() + "/processes"; }

// This process's published record: its path and the descriptor that holds
// its lock.
std::mutex mu;
struct Published {
  std::string path;
  int fd = -1;
} published;

std::optional<std::string> imageOf(pid_t pid) {
  char buf[PATH_MAX];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

std::optional<uid_t> effectiveUid(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream fields(line.substr(4));
    uid_t real, effective;
    if (fields >> real >> effective) return effective;
  }
  return std::nullopt;
}

// The setting `pid` published, when it is alive and holds its record.
std::optional<bool> publishedElevation(pid_t pid) {
  int fd = ::open((recordFolder() + "/" + std::to_string(pid)).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  char c = 0;
  bool read = ::pread(fd, &c, 1, 0) == 1;
  bool ownerAlive = lockRetrying(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  if (!read || !ownerAlive) return std::nullopt;
  return c == '1';
}

bool elevationOf(pid_t pid) {
  if (pid == ::getpid()) return elevated();
  if (auto e = publishedElevation(pid)) return *e;
  auto uid = effectiveUid(pid);
  return uid && *uid == 0;
}

void* openProcess(uint32_t access, int32_t /*inherit*/, uint32_t pid) {
  // 0 is the idle process, which no one may open; a process that is not
  // there is an invalid parameter, as Windows says.
  auto p = static_cast<pid_t>(pid);
  if (pid == 0 || p <= 0 || (::kill(p, 0) != 0 && errno == ESRCH)) {
    setLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto image = imageOf(p);
  if (!image) {  // ended meanwhile, or not ours to look into
    setLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto o = std::make_shared<OpenedProcess>();
  o->pid = p;
  o->access = access;
  o->image = std::move(*image);
  o->elevated = elevationOf(p);
  return addHandle(std::move(o));
}

// The Win32 form and the native form are the same path here.
int32_t queryFullProcessImageNameW(void* process, uint32_t flags, char16_t* buffer, uint32_t* size) {
  std::optional<std::string> image;
  if (process == kCurrentProcess) {
    image = imageOf(::getpid());
  } else if (auto o = lookupHandle<OpenedProcess>(process)) {
    if (!(o->access & kQueryRights)) {
      setLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    image = o->image;
  } else {
    setLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if ((flags & ~sys::kProcessNameNative) != 0 || !buffer || !size || !image) {
    setLastError(image ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
    return 0;
  }
  auto wide = utf8::toUtf16(*image);
  if (wide.size() + 1 > *size) {
    setLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  *size = static_cast<uint32_t>(wide.size());
  return 1;
}

// Ordinal comparison, by UTF-16 code unit. Ignoring case, the model folds
// ASCII letters only (Windows folds by its own upper-case table).
int32_t compareStringOrdinal(const char16_t* a, int32_t na, const char16_t* b, int32_t nb, int32_t ignoreCase) {
  if (!a || !b || na < -1 || nb < -1 || (ignoreCase != 0 && ignoreCase != 1)) {
    setLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string_view x = na < 0 ? std::u16string_view(a) : std::u16string_view(a, static_cast<size_t>(na));
  std::u16string_view y = nb < 0 ? std::u16string_view(b) : std::u16string_view(b, static_cast<size_t>(nb));
  auto fold = [&](char16_t c) -> char16_t {
    return ignoreCase && c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
  };
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    char16_t p = fold(x[i]), q = fold(y[i]);
    if (p != q) return p < q ? 1 : 3;  // CSTR_LESS_THAN, CSTR_GREATER_THAN
  }
  if (x.size() == y.size()) return sys::kCstrEqual;
  return x.size() < y.size() ? 1 : 3;
}

}  // namespace

Result<bool> elevationBehind(void* process) {
  if (process == kCurrentProcess) return elevated();
  auto o = lookupHandle<OpenedProcess>(process);
  if (!o) return failSystem(ERROR_INVALID_HANDLE);
  if (!(o->access & kQueryRights)) return failSystem(ERROR_ACCESS_DENIED);
  return o->elevated;
}

void publishElevation(std::optional<bool> elevation) {
  std::lock_guard lock(mu);
  if (published.fd >= 0) {
    ::unlink(published.path.c_str());
    ::close(published.fd);
    published = {};
  }
  if (!elevation) return;
  std::string dir = recordFolder();
  if (!makeDirs(dir, 0755)) return;
  std::string path = dir + "/" + std::to_string(::getpid());
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  char c = *elevation ? '1' : '0';
  if (lockRetrying(fd, LOCK_EX) != 0 || ::pwrite(fd, &c, 1, 0) != 1) {
    ::unlink(path.c_str());
    ::close(fd);
    return;
  }
  published = {path, fd};
}

void installProcessQueries() {
  addProcs("kernel32.dll", {
                               entry<"OpenProcess", &openProcess>(),
                               entry<"QueryFullProcessImageNameW", &queryFullProcessImageNameW>(),
                               entry<"CompareStringOrdinal", &compareStringOrdinal>(),
                           });
}

}  // namespace tv::sim
