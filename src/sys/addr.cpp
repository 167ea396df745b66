#include "sys/addr.h"

#include <algorithm>
#include <bit>

namespace tv::addr {
namespace {
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
}

std::optional<V4> ipv4Form(Bytes a) {
  V4 out;
  if (a.size() == 4) {
    std::copy(a.begin(), a.end(), out.begin());
    return out;
  }
  if (a.size() == 16 && std::equal(a.begin(), a.begin() + 12, kMappedPrefix)) {
    std::copy(a.begin() + 12, a.end(), out.begin());
    return out;
  }
  return std::nullopt;
}

std::optional<V6> ipv6Form(Bytes a) {
  V6 out{};
  if (a.size() == 16) {
    std::copy(a.begin(), a.end(), out.begin());
    return out;
  }
  if (a.size() == 4) {
    std::copy(std::begin(kMappedPrefix), std::end(kMappedPrefix), out.begin());
    std::copy(a.begin(), a.end(), out.begin() + 12);
    return out;
  }
  return std::nullopt;
}

int prefixLength(Bytes mask) {
  int bits = 0;
  size_t i = 0;
  while (i < mask.size() && mask[i] == 0xFF) bits += 8, ++i;
  if (i == mask.size()) return bits;
  uint8_t b = mask[i];
  int ones = std::countl_one(b);
  if (static_cast<uint8_t>(b << ones) != 0) return 0;  // not ones followed by zeros
  bits += ones;
  for (++i; i < mask.size(); ++i)
    if (mask[i] != 0) return 0;
  return bits;
}

}  // namespace tv::addr
