// The Winsock values the UDP bind names by hand. They stand apart from the
// bind so that the Windows build can check each against the system's own
// headers at compile time.
#pragma once

#include <cstdint>

namespace tv::awg::winsock {

inline constexpr int32_t kIpUnicastIf = 31;    // IP_UNICAST_IF (level IPPROTO_IP)
inline constexpr int32_t kIpv6UnicastIf = 31;  // IPV6_UNICAST_IF (level IPPROTO_IPV6)
inline constexpr int32_t kShutdownBoth = 2;    // SD_BOTH
inline constexpr int32_t kExclusiveAddressUse = ~int32_t(0x4);  // SO_EXCLUSIVEADDRUSE: ~SO_REUSEADDR (level SOL_SOCKET)

inline constexpr uint32_t kAccessDenied = 10013;     // WSAEACCES
inline constexpr uint32_t kMessageSize = 10040;      // WSAEMSGSIZE
inline constexpr uint32_t kAddressInUse = 10048;     // WSAEADDRINUSE
inline constexpr uint32_t kNetworkReset = 10052;     // WSAENETRESET
inline constexpr uint32_t kConnectionReset = 10054;  // WSAECONNRESET

}  // namespace tv::awg::winsock
