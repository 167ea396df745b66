// A UDP endpoint (IPv4 or IPv6 address and port) and the textual forms the
// configuration protocol uses: "192.0.2.1:51820" and "[2001:db8::1]:51820".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv::awg {

struct IpAddress {
  uint8_t family = 0;  // 4 or 6; 0 when unset
  std::array<uint8_t, 16> bytes{};  // IPv4 uses the first four

  size_t size() const { return family == 4 ? 4 : 16; }
  bool operator==(const IpAddress&) const = default;
};

struct Endpoint {
  IpAddress ip;
  uint16_t port = 0;

  bool valid() const { return ip.family != 0; }
  bool operator==(const Endpoint&) const = default;
};

std::optional<IpAddress> parseIp(std::string_view s);
std::string formatIp(const IpAddress& ip);
std::optional<Endpoint> parseEndpoint(std::string_view s);
std::string formatEndpoint(const Endpoint& e);

// An allowed-IPs entry: an address with a prefix length; host bits cleared.
struct Prefix {
  IpAddress ip;
  uint8_t bits = 0;
  bool operator==(const Prefix&) const = default;
};

std::optional<Prefix> parsePrefix(std::string_view s);
std::string formatPrefix(const Prefix& p);
bool contains(const Prefix& p, const uint8_t* addr, uint8_t family);

}  // namespace tv::awg
