// The Windows GUID record.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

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

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (either letter case) as the record,
// for identifiers written as Windows publishes them.
constexpr Guid parseGuid(std::string_view s) {
  auto digit = [](char c) -> uint32_t {
    if (c >= '0' && c <= '9') return uint32_t(c - '0');
    return c >= 'a' && c <= 'f' ? uint32_t(c - 'a' + 10) : uint32_t(c - 'A' + 10);
  };
  auto field = [&](size_t at, size_t digits) {
    uint64_t v = 0;
    for (size_t i = 0; i < digits; ++i) v = v * 16 + digit(s[at + i]);
    return v;
  };
  Guid g{uint32_t(field(0, 8)), uint16_t(field(9, 4)), uint16_t(field(14, 4)), {}};
  g.Data4[0] = uint8_t(field(19, 2));
  g.Data4[1] = uint8_t(field(21, 2));
  for (size_t i = 0; i < 6; ++i) g.Data4[2 + i] = uint8_t(field(24 + 2 * i, 2));
  return g;
}

// The registry form of a GUID: braces, upper-case hexadecimal, hyphens.
inline std::string registryGuid(const Guid& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

}  // namespace tv
