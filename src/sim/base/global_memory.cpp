// GlobalAlloc, GlobalLock, GlobalUnlock and GlobalFree over blocks that live
// in a table, so that a handle used after it was freed, a pointer passed for
// a handle, or a block never given back shows in tests.
#include "sim/base/global_memory.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "sim/base/control.h"
#include "sim/base/lasterror.h"
#include "sim/faults.h"
#include "sim/gate.h"
#include "sim/libraries.h"
#include "sys/seam.h"
#include "sys/winapi_types.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

constexpr uint32_t kGmemZeroInit = 0x40;  // GMEM_ZEROINIT
constexpr uint32_t ERROR_NOT_LOCKED = 158;

struct Block {
  std::vector<uint8_t> bytes;
  uint32_t locks = 0;
};

struct Table {
  std::mutex mu;
  std::map<uintptr_t, Block> blocks;
  uintptr_t next = 0x7000'0010;  // handles, never addresses
};

Table& table() {
  static Table t;
  return t;
}

void* globalAlloc(uint32_t flags, size_t bytes) {
  if ((flags & ~(sys::kGmemMoveable | kGmemZeroInit)) != 0) {
    setLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto& t = table();
  std::lock_guard lock(t.mu);
  Block b;
  b.bytes.assign(bytes ? bytes : 1, 0);  // zeroed here whether asked or not
  // A movable block is known by a handle that is no address; a fixed one by
  // its address.
  uintptr_t h = reinterpret_cast<uintptr_t>(b.bytes.data());
  if (flags & sys::kGmemMoveable) {
    h = t.next;
    t.next += 0x10;
  }
  t.blocks.emplace(h, std::move(b));
  return reinterpret_cast<void*>(h);
}

void* globalLock(void* handle) {
  auto& t = table();
  std::lock_guard lock(t.mu);
  auto it = t.blocks.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.blocks.end()) {
    setLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++it->second.locks;
  return it->second.bytes.data();
}

// Nonzero while still locked; 0 with NO_ERROR once unlocked, 0 with
// ERROR_NOT_LOCKED for a block that was not locked.
int32_t globalUnlock(void* handle) {
  auto& t = table();
  std::lock_guard lock(t.mu);
  auto it = t.blocks.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.blocks.end()) {
    setLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (it->second.locks == 0) {
    setLastError(ERROR_NOT_LOCKED);
    return 0;
  }
  if (--it->second.locks > 0) return 1;
  setLastError(ERROR_SUCCESS);
  return 0;
}

// NULL on success, the handle on failure.
void* globalFree(void* handle) {
  auto& t = table();
  std::lock_guard lock(t.mu);
  if (t.blocks.erase(reinterpret_cast<uintptr_t>(handle)) == 1) return nullptr;
  setLastError(ERROR_INVALID_HANDLE);
  return handle;
}

}  // namespace

bool globalBlockExists(void* handle) {
  auto& t = table();
  std::lock_guard lock(t.mu);
  return t.blocks.contains(reinterpret_cast<uintptr_t>(handle));
}

std::optional<std::u16string> globalBlockText(void* handle) {
  auto& t = table();
  std::lock_guard lock(t.mu);
  auto it = t.blocks.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.blocks.end()) return std::nullopt;
  const auto& b = it->second.bytes;
  std::u16string text(b.size() / sizeof(char16_t), u'\0');
  std::memcpy(text.data(), b.data(), text.size() * sizeof(char16_t));
  return text.substr(0, text.find(u'\0'));
}

void freeGlobalBlock(void* handle) {
  auto& t = table();
  std::lock_guard lock(t.mu);
  t.blocks.erase(reinterpret_cast<uintptr_t>(handle));
}

void resetGlobalMemoryDefaults() {}

void installGlobalMemory() {
  addProcs("kernel32.dll", {
                               entry<"GlobalAlloc", &globalAlloc>(),
                               entry<"GlobalLock", &globalLock>(),
                               entry<"GlobalUnlock", &globalUnlock>(),
                               entry<"GlobalFree", &globalFree>(),
                           });
}

namespace control {

size_t liveGlobalBlocks() {
  auto& t = table();
  std::lock_guard lock(t.mu);
  return t.blocks.size();
}

void failGlobalAllocs(size_t count) {
  for (unsigned n = 1; n <= count; ++n)
    faults::failCall("GlobalAlloc", n, faults::failureOf("GlobalAlloc", ERROR_NOT_ENOUGH_MEMORY));
}

}  // namespace control
}  // namespace tv::sim
