// Resolving "host:port" to one IPv4 UDP address through the system resolver.
#pragma once

#include <string_view>

#include "sys/error.h"
#include "tunnel/config.h"

namespace tv::tunnel {

// The host may be an IPv4 literal or a name ("[...]" brackets allowed); an
// IPv6 literal, a name without IPv4 addresses or a missing port fails. The
// first IPv4 answer is taken.
Result<UDPAddr> resolveUDP4(std::string_view hostPort);

// The system resolver's IPv4 answers for a name, in its order.
Result<std::vector<tv::addr::V4>> lookupIPv4(const std::string& host);

}  // namespace tv::tunnel
