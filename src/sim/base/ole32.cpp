// ole32.dll: the task memory allocator.
#include "sim/libraries.h"
#include "sim/base/memory.h"
#include "sys/seam.h"

namespace tv::sim {
namespace {

void* coTaskMemAlloc(size_t bytes) { return allocate(Heap::CoTask, bytes); }

// Freeing NULL is allowed; a block that is not task memory is left alone.
void coTaskMemFree(void* p) {
  if (p) release(Heap::CoTask, p);
}

}  // namespace

void installOle32() {
  sys::installLibrary("ole32.dll", {
                                       {"CoTaskMemAlloc", reinterpret_cast<void*>(&coTaskMemAlloc)},
                                       {"CoTaskMemFree", reinterpret_cast<void*>(&coTaskMemFree)},
                                   });
}

}  // namespace tv::sim
