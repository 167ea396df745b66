/*
 * Converts IP addresses, UDP endpoints and allowed-IPs prefixes between text and binary form, and
 * matches addresses against prefixes. The endpoint and prefix parsers split off the number, hand
 * the address to parseIp and the digits to parseDec, and give nullopt when either part is
 * malformed. Prefix matching relies on parsePrefix having cleared the host bits. The functions
 * share no state.
 */
#include "awg/endpoint.h"

#include <algorithm>
#include <charconv>

#include "sys/addr.h"

namespace tv::awg {

namespace {

// Digits only, so signs and spaces are refused; 20 digits is the longest uint64_t. On failure
// `out` may already be overwritten.
bool parseDec(std::string_view s, uint64_t max, uint64_t& out) {
  if (s.empty() || s.size() > 20) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && out <= max;
}

}  // namespace

std::optional<IpAddress> parseIp(std::string_view s) {
  auto bytes = addr::parseIP(s);
  if (!bytes) return std::nullopt;
  IpAddress ip;
  ip.family = bytes->size() == 4 ? 4 : 6;
  std::copy(bytes->begin(), bytes->end(), ip.bytes.begin());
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

// `addr` must hold 4 or 16 bytes, as `family` says. A /0 compares no byte and matches its whole
// family.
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
