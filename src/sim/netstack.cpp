/*
 * Holds the simulated system's interfaces in one process-wide table keyed by LUID, with its mutex
 * taken by each public function. Adding an interface assigns its index and LUID and stores it; the
 * LUID then finds, updates or removes it. Callers receive copies, so editing a returned Interface
 * leaves the table unchanged.
 */
#include "sim/netstack.h"

#include <gcrypt.h>

#include <map>
#include <mutex>

#include "sys/crypto.h"

namespace tv::sim::net {
namespace {

struct Stack {
  std::mutex mu;
  std::map<uint64_t, Interface> byLuid;
  uint32_t nextIndex = 2;  // 1 is the loopback interface on Windows
  std::map<uint32_t, uint32_t> nextNetLuidIndex;
};

Stack& stack() {
  static Stack s;
  return s;
}

Guid randomGuid() {
  sys::initCrypto();
  Guid g;
  gcry_randomize(&g, sizeof g, GCRY_STRONG_RANDOM);
  // Sets the version 4 and variant bits of a random GUID: a Data3 of 0xABCD becomes 0x4BCD.
  g.Data3 = static_cast<uint16_t>((g.Data3 & 0x0FFF) | 0x4000);
  g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
  return g;
}

}  // namespace

Interface addInterface(std::string alias, uint32_t type, Guid guid) {
  Stack& s = stack();
  std::lock_guard lock(s.mu);
  Interface i;
  i.index = s.nextIndex++;
  uint32_t n = s.nextNetLuidIndex[type]++;
  // Type 6 with n = 1 gives 0x0006000001000000; the mask keeps a large n out of the type bits.
  i.luid = (uint64_t{type} << 48) | (uint64_t{n & 0xFFFFFF} << 24);
  i.guid = guid == Guid{} ? randomGuid() : guid;
  i.alias = std::move(alias);
  i.type = type;
  s.byLuid[i.luid] = i;
  return i;
}

bool removeInterface(uint64_t luid) {
  std::lock_guard lock(stack().mu);
  return stack().byLuid.erase(luid) > 0;
}

std::optional<Interface> findInterface(uint64_t luid) {
  std::lock_guard lock(stack().mu);
  auto it = stack().byLuid.find(luid);
  if (it == stack().byLuid.end()) return std::nullopt;
  return it->second;
}

std::optional<Interface> findInterfaceByIndex(uint32_t index) {
  std::lock_guard lock(stack().mu);
  for (const auto& [luid, i] : stack().byLuid)
    if (i.index == index) return i;
  return std::nullopt;
}

std::vector<Interface> interfaces() {
  std::lock_guard lock(stack().mu);
  std::vector<Interface> out;
  for (const auto& [luid, i] : stack().byLuid) out.push_back(i);
  return out;
}

bool setOperStatus(uint64_t luid, uint32_t status) {
  std::lock_guard lock(stack().mu);
  auto it = stack().byLuid.find(luid);
  if (it == stack().byLuid.end()) return false;
  it->second.operStatus = status;
  return true;
}

// The counters run on, so interfaces added afterwards get new indices instead of starting at 2
// again.
void resetNetwork() {
  std::lock_guard lock(stack().mu);
  stack().byLuid.clear();
}

}  // namespace tv::sim::net
