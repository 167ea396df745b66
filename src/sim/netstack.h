// The simulated network stack: the interfaces the system knows, each with
// its LUID, index, GUID, alias and operational status. Adapters (the
// simulated Wintun) join it and leave it; tests add physical interfaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sys/guid.h"

namespace tv::sim::net {

inline constexpr uint32_t kIfTypeEthernet = 6;
inline constexpr uint32_t kIfTypePropVirtual = 53;
inline constexpr uint32_t kOperUp = 1;
inline constexpr uint32_t kOperDown = 2;

struct Interface {
  uint64_t luid = 0;
  uint32_t index = 0;
  Guid guid{};
  std::string alias;
  uint32_t type = kIfTypeEthernet;
  uint32_t operStatus = kOperUp;
  uint32_t mtu = 1500;
};

// Adds an interface of the given type; the stack assigns its index and LUID
// (the LUID carries the type in its top 16 bits and a per-type number in
// the 24 bits below, as Windows' NET_LUID does). A zero GUID gets a random one.
Interface addInterface(std::string alias, uint32_t type, Guid guid = {});
bool removeInterface(uint64_t luid);
std::optional<Interface> findInterface(uint64_t luid);
std::optional<Interface> findInterfaceByIndex(uint32_t index);
std::vector<Interface> interfaces();
bool setOperStatus(uint64_t luid, uint32_t status);

// Forgets every interface (between tests).
void resetNetwork();

}  // namespace tv::sim::net
