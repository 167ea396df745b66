#include "sim/base/mutex_model.h"

#include <cerrno>
#include <fcntl.h>
#include <gcrypt.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

#include "sim/base/private_namespace.h"
#include "sim/base/root.h"
#include "sys/crypto.h"
#include "sys/format.h"
#include "sys/utf8.h"
#include "sys/winerror.h"

namespace tv::sim {

struct MutexObject : KernelObject {
  std::string key;
  int fd = -1;  // holds the shared lock; -1 for an unnamed mutex
  std::shared_ptr<KernelObject> space;  // the private namespace it lives in, kept while it does
  ~MutexObject() override;
};

namespace {

constexpr size_t kMaxName = 260;  // MAX_PATH

std::mutex mu;
// Open names of this process; the entry goes when the last handle closes.
std::map<std::string, std::weak_ptr<MutexObject>>& names() {
  static std::map<std::string, std::weak_ptr<MutexObject>> m;
  return m;
}

}  // namespace

// Every process converts its locks only while it holds the gate, so the try
// for an exclusive lock and its downgrade to a shared one look atomic to the
// others.
Result<HeldLock> holdLockFile(const std::string& path) {
  int gate = ::open((path + ".gate").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (gate < 0) return failSystem(ERROR_ACCESS_DENIED);
  if (lockRetrying(gate, LOCK_EX) != 0) {
    ::close(gate);
    return failSystem(ERROR_ACCESS_DENIED);
  }
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    ::close(gate);
    return failSystem(ERROR_ACCESS_DENIED);
  }
  bool existed = lockRetrying(fd, LOCK_EX | LOCK_NB) != 0;
  int r = lockRetrying(fd, LOCK_SH);
  ::close(gate);  // releases the gate
  if (r != 0) {
    ::close(fd);
    return failSystem(ERROR_ACCESS_DENIED);
  }
  return HeldLock{fd, existed};
}

std::string lockFileName(const std::string& key) {
  std::string readable = fileNameOf(key);
  if (readable.size() <= 200) return readable;
  sys::initCrypto();
  unsigned char digest[32];
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, key.data(), key.size());
  return "sha256-" + hexText(digest);
}

MutexObject::~MutexObject() {
  if (fd < 0) return;
  // The lock goes first, so that a new opener of the name never meets this
  // process's own stale lock.
  ::close(fd);
  std::lock_guard lock(mu);
  auto it = names().find(key);
  if (it != names().end() && it->second.expired()) names().erase(it);
}

Result<OpenedMutex> openNamedMutex(std::u16string_view name) {
  if (name.empty()) return OpenedMutex{std::make_shared<MutexObject>(), false};
  if (name.size() > kMaxName) return failSystem(ERROR_FILENAME_EXCED_RANGE);
  std::string utf8Name = utf8::fromUtf16(name);
  // "Local\" and "Global\" pick a namespace; a further backslash is invalid.
  std::string_view rest = utf8Name;
  std::string space = "Local";
  if (auto bs = rest.find('\\'); bs != std::string_view::npos) {
    space = std::string(rest.substr(0, bs));
    rest = rest.substr(bs + 1);
    if (rest.find('\\') != std::string_view::npos || rest.empty()) return failSystem(ERROR_INVALID_NAME);
  }
  std::string key = space + "\\" + std::string(rest);
  std::string dir = simRoot() + "/mutex/" + std::to_string(geteuid());
  std::shared_ptr<KernelObject> parent;
  if (auto ns = namespaceOfAlias(utf8::toUtf16(space))) {
    // Machine-wide, as the namespace is.
    key = ns->key + "\\" + std::string(rest);
    dir = namespaceFolder();
    parent = std::move(ns->keepAlive);
  } else if (space != "Local" && space != "Global" && space != "Session") {
    return failSystem(ERROR_INVALID_NAME);
  }

  std::lock_guard lock(mu);
  if (auto it = names().find(key); it != names().end())
    if (auto existing = it->second.lock()) return OpenedMutex{existing, true};

  if (!makeDirs(dir, 0700)) return failSystem(ERROR_PATH_NOT_FOUND);
  auto locked = holdLockFile(dir + "/" + lockFileName(key));
  if (!locked) return fail(locked.error());
  auto m = std::make_shared<MutexObject>();
  m->key = key;
  m->fd = locked->fd;
  m->space = std::move(parent);
  names()[key] = m;
  return OpenedMutex{m, locked->existed};
}

}  // namespace tv::sim
