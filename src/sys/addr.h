// Address forms and texts shared by the IP configuration, the firewall, the
// tunnel, the device and the simulated stack.
// An address is 4 or 16 bytes; a 16-byte IPv4-mapped address counts as IPv4.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tv::addr {

using Bytes = std::span<const uint8_t>;
using V4 = std::array<uint8_t, 4>;
using V6 = std::array<uint8_t, 16>;

// A 4-byte address as it is, or the last four bytes of an IPv4-mapped one.
std::optional<V4> ipv4Form(Bytes a);
// A 16-byte address as it is, or the IPv4-mapped form of a 4-byte one.
std::optional<V6> ipv6Form(Bytes a);
inline bool isIPv4(Bytes a) { return ipv4Form(a).has_value(); }

// Dotted decimal: "10.0.0.1".
std::string ipv4Text(const V4& a);
// The canonical text of RFC 5952: lower-case hex groups without leading
// zeros, the longest run of two or more zero groups (the first of equal
// ones) as "::". Every address keeps hex groups, an IPv4-mapped one too
// ("::ffff:a00:1"); callers that show those as IPv4 convert first. No
// brackets and no zone.
std::string ipv6Text(const V6& a);

// Dotted IPv4 for an address with an IPv4 form, else the text of a 16-byte
// address; empty for any other length.
std::string ipText(Bytes a);

// Four decimal parts 0-255 without leading zeros.
std::optional<V4> parseIPv4(std::string_view s);
// Eight groups, "::" for one run of zero groups, an optional dotted tail; no
// zone.
std::optional<V6> parseIPv6(std::string_view s);
// Either form: 4 bytes for IPv4 text, 16 for IPv6 text.
std::optional<std::vector<uint8_t>> parseIP(std::string_view s);

// Leading one bits of a mask of ones followed only by zeros; 0 otherwise.
int prefixLength(Bytes mask);
// The mask of `bits` leading ones over `size` bytes; no mask (empty) where
// `bits` exceeds the size.
std::vector<uint8_t> prefixMask(unsigned bits, size_t size);

}  // namespace tv::addr
