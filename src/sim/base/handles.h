// The simulated kernel's handle table. Objects live as long as a handle (or
// another owner) holds them; a closed handle value is never handed out again,
// so a stale handle fails instead of reaching another object.
#pragma once

#include <memory>

namespace tv::sim {

struct KernelObject {
  virtual ~KernelObject() = default;
};

void* addHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> lookupHandle(void* handle);
template <class T>
std::shared_ptr<T> lookupHandle(void* handle) {
  return std::dynamic_pointer_cast<T>(lookupHandle(handle));
}
// False for a handle that is not open.
bool removeHandle(void* handle);

// GetCurrentProcess's pseudo handle.
inline void* const kCurrentProcess = reinterpret_cast<void*>(~uintptr_t{0});

}  // namespace tv::sim
