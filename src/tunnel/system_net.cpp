// The tunnel's view of the system's IP configuration and filtering engine.
// Until those packages are part of the build there is none: a start fails
// cleanly at its watcher step.
#include "tunnel/net.h"

namespace tv::tunnel {

std::shared_ptr<Net> systemNet() { return nullptr; }
std::shared_ptr<Firewall> systemFirewall() { return nullptr; }

}  // namespace tv::tunnel
