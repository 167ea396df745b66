// Address forms shared by the IP configuration, the firewall and the tunnel.
// An address is 4 or 16 bytes; a 16-byte IPv4-mapped address counts as IPv4.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace tv::addr {

using Bytes = std::span<const uint8_t>;
using V4 = std::array<uint8_t, 4>;
using V6 = std::array<uint8_t, 16>;

// A 4-byte address as it is, or the last four bytes of an IPv4-mapped one.
std::optional<V4> ipv4Form(Bytes a);
// A 16-byte address as it is, or the IPv4-mapped form of a 4-byte one.
std::optional<V6> ipv6Form(Bytes a);
inline bool isIPv4(Bytes a) { return ipv4Form(a).has_value(); }

// Leading one bits of a mask of ones followed only by zeros; 0 otherwise.
int prefixLength(Bytes mask);

}  // namespace tv::addr
