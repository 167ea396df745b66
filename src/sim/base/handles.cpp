/*
 * Maps handle values to shared kernel objects in one process-wide table guarded by its own mutex.
 * Lookups hand out shared ownership, so an object in use outlives the removal of its handle.
 */
#include "sim/base/handles.h"

#include <cstdint>
#include <map>
#include <mutex>

#include "sim/base/control.h"

namespace tv::sim {
namespace {

struct Table {
  std::mutex mu;
  std::map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Values start at 0x100 and go up by 4 (0x100, 0x104, 0x108), so null is not among them.
  uintptr_t next = 0x100;
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

void* addHandle(std::shared_ptr<KernelObject> object) {
  auto& t = table();
  std::lock_guard lock(t.mu);
  uintptr_t h = t.next;
  t.next += 4;
  t.objects.emplace(h, std::move(object));
  return reinterpret_cast<void*>(h);
}

std::shared_ptr<KernelObject> lookupHandle(void* handle) {
  auto& t = table();
  std::lock_guard lock(t.mu);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

bool removeHandle(void* handle) {
  // Declared before the lock, so it is destroyed after the unlock; an object's destructor can then
  // use the table without deadlock.
  std::shared_ptr<KernelObject> dropped;  // destroyed outside the lock
  auto& t = table();
  std::lock_guard lock(t.mu);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) return false;
  dropped = std::move(it->second);
  t.objects.erase(it);
  return true;
}

namespace control {

size_t openHandles() {
  auto& t = table();
  std::lock_guard lock(t.mu);
  return t.objects.size();
}

}  // namespace control
}  // namespace tv::sim
