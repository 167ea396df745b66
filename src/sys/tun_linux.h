// The Linux TUN device that both the device's own adapter and the simulated
// Wintun adapter run on.
#pragma once
#ifdef __linux__
#include <string>

#include "sys/error.h"

namespace tv::sys {

struct TunDevice {
  int fd = -1;       // owned by the caller; closing it removes the device
  std::string name;  // as the kernel gave it
};

// Opens /dev/net/tun and attaches it to the TUN interface `name` (made when
// missing; empty lets the kernel choose), without the packet information
// header. A name longer than 15 characters is refused. The descriptor blocks
// and closes on exec.
Result<TunDevice> openTunDevice(const std::string& name);

}  // namespace tv::sys
#endif
