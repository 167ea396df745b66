// Winsock for the process: started by the first part that needs it (the
// Windows build's UDP bind and its name lookup) and kept started. The Linux
// build uses the host's own sockets and never calls it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sys/error.h"

namespace tv::sys {

namespace winsock {
inline constexpr uint16_t kVersion22 = 0x0202;  // MAKEWORD(2, 2), what WSAStartup is asked for
inline constexpr size_t kDataRoom = 512;         // room for the WSADATA record WSAStartup fills
}  // namespace winsock

// Starts Winsock 2.2 once for the process; it stays started. A start that
// failed (WSASYSNOTREADY while the network subsystem comes up, WSAEPROCLIM)
// is tried again by the next caller.
Status startWinsock();

}  // namespace tv::sys
