/*
 * Parses IPv4 and IPv6 text strictly, returning nothing for malformed input. parseIP picks the
 * parser by the presence of a colon. parseIPv6 splits at "::", lets parseGroups collect the 16-bit
 * groups of either side, and then places them at the two ends of the address; parseGroups calls
 * parseIPv4 for a dotted tail.
 */
#include <vector>

#include "sys/addr.h"
#include "sys/format.h"

namespace tv::addr {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One hexadecimal group of 1-4 digits.
std::optional<uint16_t> parseGroup(std::string_view g) {
  if (g.empty() || g.size() > 4) return std::nullopt;
  uint32_t v = 0;
  for (char c : g) {
    int h = hexDigit(c);
    if (h < 0) return std::nullopt;
    v = v << 4 | static_cast<uint32_t>(h);
  }
  return static_cast<uint16_t>(v);
}

// Groups separated by ":" (no "::"), the last of which may be dotted IPv4.
bool parseGroups(std::string_view s, std::vector<uint16_t>& out, bool tailAllowed) {
  // An empty side is valid because "::" may start or end the address. Empty text without "::"
  // fails later, on the count of eight groups.
  if (s.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t colon = s.find(':', start);
    std::string_view g = s.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (colon == std::string_view::npos && tailAllowed && g.find('.') != std::string_view::npos) {
      auto v4 = parseIPv4(g);
      if (!v4) return false;
      out.push_back(static_cast<uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      out.push_back(static_cast<uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      return true;
    }
    // An empty group is refused here, which catches a trailing or a third colon, as in "1:" or
    // ":::".
    auto v = parseGroup(g);
    if (!v) return false;
    out.push_back(*v);
    if (colon == std::string_view::npos) return true;
    start = colon + 1;
  }
}

}  // namespace

std::optional<V4> parseIPv4(std::string_view s) {
  V4 out{};
  size_t part = 0, i = 0;
  while (part < 4) {
    size_t start = i;
    uint32_t v = 0;
    while (i < s.size() && isDigit(s[i])) {
      v = v * 10 + static_cast<uint32_t>(s[i] - '0');
      // Checking after each digit also keeps a long run of digits from overflowing v.
      if (v > 255) return std::nullopt;
      ++i;
    }
    size_t len = i - start;
    // "0" is a valid part, while "01" and "00" are not.
    if (len == 0 || (len > 1 && s[start] == '0')) return std::nullopt;
    out[part++] = static_cast<uint8_t>(v);
    if (part < 4) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
  }
  // Anything after the fourth part, even a dot, is refused.
  if (i != s.size()) return std::nullopt;
  return out;
}

std::optional<V6> parseIPv6(std::string_view s) {
  std::vector<uint16_t> head, tail;
  size_t gap = s.find("::");
  if (gap == std::string_view::npos) {
    if (!parseGroups(s, head, true) || head.size() != 8) return std::nullopt;
  } else {
    std::string_view left = s.substr(0, gap), right = s.substr(gap + 2);
    if (right.find("::") != std::string_view::npos) return std::nullopt;
    // The left side may not end in dotted IPv4, since that form belongs at the very end of the
    // address.
    if (!parseGroups(left, head, false) || !parseGroups(right, tail, true)) return std::nullopt;
    // "::" must stand for at least one group, so at most seven may be written out.
    if (head.size() + tail.size() > 7) return std::nullopt;
  }
  V6 out{};
  for (size_t i = 0; i < head.size(); ++i) {
    out[2 * i] = static_cast<uint8_t>(head[i] >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(head[i]);
  }
  // The tail is aligned to the end and the gap stays zero: "2001:db8::1" has two head groups and
  // one tail group, which goes to group 7. Without "::" the tail is empty and nothing is placed.
  size_t at = 8 - tail.size();
  for (size_t i = 0; i < tail.size(); ++i) {
    out[2 * (at + i)] = static_cast<uint8_t>(tail[i] >> 8);
    out[2 * (at + i) + 1] = static_cast<uint8_t>(tail[i]);
  }
  return out;
}

std::optional<std::vector<uint8_t>> parseIP(std::string_view s) {
  if (s.find(':') == std::string_view::npos) {
    auto v4 = parseIPv4(s);
    if (!v4) return std::nullopt;
    return std::vector<uint8_t>(v4->begin(), v4->end());
  }
  auto v6 = parseIPv6(s);
  if (!v6) return std::nullopt;
  return std::vector<uint8_t>(v6->begin(), v6->end());
}

}  // namespace tv::addr
