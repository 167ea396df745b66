// GetLastError and SetLastError through the seam, resolved before the call
// whose code they read: resolving a procedure on first use may itself change
// the thread's last error.
#pragma once

#include <cstdint>

namespace tv::sys {

struct LastError {
  uint32_t (*get)();
  void (*set)(uint32_t);
};

// Both procedures, resolved; call this before the function being checked.
LastError lastError();

}  // namespace tv::sys
