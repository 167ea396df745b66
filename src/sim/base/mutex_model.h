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

// An empty name makes an unnamed mutex of this process alone.
Result<OpenedMutex> openNamedMutex(std::u16string_view name);

}  // namespace tv::sim
