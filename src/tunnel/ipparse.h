// Textual IP addresses: dotted IPv4 and RFC 4291 IPv6 (no zones).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "sys/addr.h"

namespace tv::tunnel {

// Four decimal parts 0-255 without leading zeros.
std::optional<tv::addr::V4> parseIPv4(std::string_view s);
// Eight groups, "::" for one run of zero groups, an optional dotted tail.
std::optional<tv::addr::V6> parseIPv6(std::string_view s);
// Either form: 4 bytes for IPv4 text, 16 for IPv6 text.
std::optional<std::vector<uint8_t>> parseIP(std::string_view s);

std::string formatIPv4(const tv::addr::V4& a);

// ASCII white space removed at both ends.
std::string_view trimSpace(std::string_view s);

}  // namespace tv::tunnel
