// Named mutexes. Existence is shared between processes through a lock file
// per user and name under the sim root: every process that holds the mutex
// open keeps a shared flock on the file, so a process that finds a lock
// already held is told the mutex exists (ERROR_ALREADY_EXISTS), and the
// mutex vanishes when the last handle in any process closes (or the process
// ends). Within one process an open name is shared, as Windows shares it.
#pragma once

#include <memory>
#include <string_view>

#include "sim/base/handles.h"
#include "sys/error.h"

namespace tv::sim {

struct MutexObject;

struct OpenedMutex {
  std::shared_ptr<KernelObject> object;
  bool existed = false;
};

// An empty name makes an unnamed mutex of this process alone. "Local\",
// "Global\" or no prefix: the user's session namespace; the alias of a
// private namespace this process holds open: that namespace.
Result<OpenedMutex> openNamedMutex(std::u16string_view name);

// Takes a shared lock on `path` (created when missing), telling whether
// another holder had it already: how a machine-wide name exists while any
// process holds it. The descriptor holds the lock until closed.
struct HeldLock {
  int fd = -1;
  bool existed = false;
};
Result<HeldLock> holdLockFile(const std::string& path);

// A lock file's name for `key`: the readable form when it fits, else a
// digest.
std::string lockFileName(const std::string& key);

}  // namespace tv::sim
