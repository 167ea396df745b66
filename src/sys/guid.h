// The Windows GUID record.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>

namespace tv {

struct Guid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
  friend bool operator==(const Guid&, const Guid&) = default;
};
static_assert(sizeof(Guid) == 16 && alignof(Guid) == 4);
static_assert(offsetof(Guid, Data4) == 8);

}  // namespace tv
