/*
 * Hands out zeroed blocks and records each one's heap in a map, which release and holds consult
 * before a pointer is trusted. One mutex guards the map, so blocks may be freed on another thread.
 */
#include "sim/base/memory.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "sim/base/control.h"

namespace tv::sim {
namespace {

std::mutex mu;
std::map<void*, Heap>& blocks() {
  static std::map<void*, Heap> m;
  return m;
}

}  // namespace

void* allocate(Heap heap, size_t size) {
  // Never zero bytes: every block needs an address of its own.
  void* p = std::calloc(size ? size : 1, 1);
  if (!p) return nullptr;
  std::lock_guard lock(mu);
  blocks()[p] = heap;
  return p;
}

bool release(Heap heap, void* p) {
  {
    std::lock_guard lock(mu);
    auto it = blocks().find(p);
    if (it == blocks().end() || it->second != heap) return false;
    // The entry must go before the free: afterwards calloc could give the address to another
    // thread, whose new entry would then be erased.
    blocks().erase(it);
  }
  std::free(p);
  return true;
}

bool holds(Heap heap, const void* p) {
  std::lock_guard lock(mu);
  auto it = blocks().find(const_cast<void*>(p));
  return it != blocks().end() && it->second == heap;
}

char16_t* allocateText(Heap heap, std::u16string_view text) {
  auto* p = static_cast<char16_t*>(allocate(heap, (text.size() + 1) * sizeof(char16_t)));
  if (!p) return nullptr;
  if (!text.empty()) std::memcpy(p, text.data(), text.size() * sizeof(char16_t));
  p[text.size()] = 0;
  return p;
}

namespace control {

size_t liveAllocations() {
  std::lock_guard lock(mu);
  return blocks().size();
}

}  // namespace control
}  // namespace tv::sim
