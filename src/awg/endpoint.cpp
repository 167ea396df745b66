#include "awg/endpoint.h"

#include <charconv>

#include "sys/addr.h"

namespace tv::awg {

namespace {

bool parseDec(std::string_view s, uint64_t max, uint64_t& out) {
  if (s.empty() || s.size() > 20) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && out <= max;
}

bool parseV4(std::string_view s, uint8_t* out) {
  for (int i = 0; i < 4; ++i) {
    size_t dot = i < 3 ? s.find('.') : s.size();
    if (dot == std::string_view::npos) return false;
    std::string_view part = s.substr(0, dot);
    uint64_t v;
    if (part.size() > 3 || (part.size() > 1 && part[0] == '0') || !parseDec(part, 255, v)) return false;
    out[i] = uint8_t(v);
    s = i < 3 ? s.substr(dot + 1) : std::string_view();
  }
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parseV6(std::string_view s, uint8_t* out) {
  uint16_t words[8] = {};
  int n = 0, gap = -1;
  if (s.starts_with("::")) {
    gap = 0;
    s.remove_prefix(2);
    if (s.empty()) {
      for (int i = 0; i < 16; ++i) out[i] = 0;
      return true;
    }
  } else if (s.starts_with(":")) {
    return false;
  }
  while (true) {
    if (n >= 8) return false;
    size_t colon = s.find(':');
    std::string_view part = s.substr(0, colon);
    if (colon == std::string_view::npos && part.find('.') != std::string_view::npos) {
      if (n > 6) return false;
      uint8_t v4[4];
      if (!parseV4(part, v4)) return false;
      words[n++] = uint16_t(v4[0] << 8 | v4[1]);
      words[n++] = uint16_t(v4[2] << 8 | v4[3]);
      break;
    }
    if (part.empty() || part.size() > 4) return false;
    uint32_t w = 0;
    for (char c : part) {
      int d = hexDigit(c);
      if (d < 0) return false;
      w = w << 4 | uint32_t(d);
    }
    words[n++] = uint16_t(w);
    if (colon == std::string_view::npos) break;
    s.remove_prefix(colon + 1);
    if (s.starts_with(":")) {
      if (gap >= 0) return false;
      gap = n;
      s.remove_prefix(1);
      if (s.empty()) break;
    } else if (s.empty()) {
      return false;
    }
  }
  uint16_t full[8] = {};
  if (gap >= 0) {
    if (n >= 8) return false;
    for (int i = 0; i < gap; ++i) full[i] = words[i];
    int tail = n - gap;
    for (int i = 0; i < tail; ++i) full[8 - tail + i] = words[gap + i];
  } else {
    if (n != 8) return false;
    for (int i = 0; i < 8; ++i) full[i] = words[i];
  }
  for (int i = 0; i < 8; ++i) {
    out[2 * i] = uint8_t(full[i] >> 8);
    out[2 * i + 1] = uint8_t(full[i]);
  }
  return true;
}

}  // namespace

std::optional<IpAddress> parseIp(std::string_view s) {
  IpAddress ip;
  if (s.find(':') != std::string_view::npos) {
    if (!parseV6(s, ip.bytes.data())) return std::nullopt;
    ip.family = 6;
  } else {
    if (!parseV4(s, ip.bytes.data())) return std::nullopt;
    ip.family = 4;
  }
  return ip;
}

std::string formatIp(const IpAddress& ip) {
  if (ip.family == 4) return addr::ipv4Text({ip.bytes[0], ip.bytes[1], ip.bytes[2], ip.bytes[3]});
  return addr::ipv6Text(ip.bytes);
}

std::optional<Endpoint> parseEndpoint(std::string_view s) {
  Endpoint e;
  std::string_view host, port;
  if (s.starts_with("[")) {
    size_t close = s.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = s.substr(1, close - 1);
    port = s.substr(close + 2);
    if (host.find(':') == std::string_view::npos) return std::nullopt;
  } else {
    size_t colon = s.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  auto ip = parseIp(host);
  uint64_t p;
  if (!ip || !parseDec(port, 65535, p)) return std::nullopt;
  e.ip = *ip;
  e.port = uint16_t(p);
  return e;
}

std::string formatEndpoint(const Endpoint& e) {
  // Appended step by step: GCC 12 warns falsely (-Wrestrict) on "[" + text.
  std::string out = e.ip.family == 6 ? "[" : "";
  out.append(formatIp(e.ip)).append(e.ip.family == 6 ? "]:" : ":");
  return out.append(std::to_string(e.port));
}

std::optional<Prefix> parsePrefix(std::string_view s) {
  size_t slash = s.find('/');
  Prefix p;
  auto ip = parseIp(s.substr(0, slash));
  if (!ip) return std::nullopt;
  uint64_t bits = ip->family == 4 ? 32 : 128;
  if (slash != std::string_view::npos && !parseDec(s.substr(slash + 1), bits, bits)) return std::nullopt;
  p.ip = *ip;
  p.bits = uint8_t(bits);
  for (size_t i = 0; i < p.ip.size(); ++i) {
    int keep = int(p.bits) - int(i * 8);
    if (keep >= 8) continue;
    p.ip.bytes[i] &= keep <= 0 ? 0 : uint8_t(0xff << (8 - keep));
  }
  return p;
}

std::string formatPrefix(const Prefix& p) { return formatIp(p.ip) + "/" + std::to_string(p.bits); }

bool contains(const Prefix& p, const uint8_t* addr, uint8_t family) {
  if (p.ip.family != family) return false;
  int bits = p.bits;
  for (size_t i = 0; bits > 0; ++i, bits -= 8) {
    uint8_t m = bits >= 8 ? 0xff : uint8_t(0xff << (8 - bits));
    if ((addr[i] & m) != p.ip.bytes[i]) return false;
  }
  return true;
}

}  // namespace tv::awg
