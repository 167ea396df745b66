/*
 * Converts binary addresses between their 4-byte and 16-byte forms, prints them, and translates
 * between netmasks and prefix lengths. ipText tries ipv4Form first, so an IPv4-mapped address
 * prints as dotted IPv4, while ipv6Text called directly keeps it in hex groups.
 */
#include "sys/addr.h"

#include <algorithm>
#include <bit>
#include <cstdio>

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

std::string ipv4Text(const V4& a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
  return buf;
}

std::string ipv6Text(const V6& a) {
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(a[2 * i] << 8 | a[2 * i + 1]);
  // Starting at length 1 keeps a single zero group from being shortened.
  int best = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    if (groups[i]) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && !groups[j]) ++j;
    // The strict comparison keeps the first of equal runs: 2001:db8:0:0:1:0:0:1 becomes
    // "2001:db8::1:0:0:1".
    if (j - i > bestLen) best = i, bestLen = j - i;
    i = j;
  }
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // The loop's own increment skips the last group of the run.
      i += bestLen - 1;
      continue;
    }
    // No separator is added after "::", which already ends in a colon.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", groups[i]);
    out += buf;
  }
  return out;
}

std::string ipText(Bytes a) {
  if (auto v4 = ipv4Form(a)) return ipv4Text(*v4);
  if (a.size() == 16) return ipv6Text(*ipv6Form(a));
  return {};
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

std::vector<uint8_t> prefixMask(unsigned bits, size_t size) {
  if (bits > size * 8) return {};
  std::vector<uint8_t> mask(size, 0);
  // Bits fill from the top of each byte: 20 bits over 4 bytes give FF FF F0 00.
  for (unsigned i = 0; i < bits; ++i) mask[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  return mask;
}

}  // namespace tv::addr
