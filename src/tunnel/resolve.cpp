/*
 * Turns "host:port" text into one IPv4 UDP address. The port is checked first, then the host is
 * tried as an IPv4 and an IPv6 literal. Only a host that is neither reaches the system resolver.
 */
#include "tunnel/resolve.h"

#include "sys/addr.h"
#include "sys/format.h"

namespace tv::tunnel {
namespace {

Result<uint16_t> parsePort(std::string_view hostPort, std::string_view s) {
  // Five digits give at most 99999, so the 32-bit sum cannot overflow before the range check.
  if (s.empty() || s.size() > 5) return fail(strf("address %s: invalid port", hostPort));
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return fail(strf("address %s: invalid port", hostPort));
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v > 65535) return fail(strf("address %s: invalid port", hostPort));
  return static_cast<uint16_t>(v);
}

}  // namespace

Result<UDPAddr> resolveUDP4(std::string_view hostPort) {
  // The last colon, so "[::1]:80" splits into "[::1]" and "80"; "::1:80" leaves "::1", which is
  // refused below for its colons.
  size_t colon = hostPort.rfind(':');
  if (colon == std::string_view::npos) return fail(strf("address %s: missing port in address", hostPort));
  std::string_view host = hostPort.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of(":[]") != std::string_view::npos) {
    return fail(strf("address %s: too many colons in address", hostPort));
  }
  auto port = parsePort(hostPort, hostPort.substr(colon + 1));
  if (!port) return fail(port.error());
  if (host.empty()) return fail(strf("address %s: missing host", hostPort));
  if (auto v4 = addr::parseIPv4(host)) return UDPAddr{*v4, *port};
  // An IPv4-mapped IPv6 literal names an IPv4 address.
  if (auto v6 = addr::parseIPv6(host))
    if (auto v4 = addr::ipv4Form(*v6)) return UDPAddr{*v4, *port};
  // An IPv6 address without an IPv4 form ends here instead of being looked up as a name.
  if (host.find(':') != std::string_view::npos || addr::parseIPv6(host))
    return fail(strf("address %s: no suitable address found", host));
  auto ips = lookupIPv4(std::string(host));
  if (!ips) return fail(ips.error());
  if (ips->empty()) return fail(strf("lookup %s: no suitable address found", host));
  return UDPAddr{ips->front(), *port};
}

}  // namespace tv::tunnel
