// Process facts the simulated system reports: host name, elevation, clock.
#pragma once

#include <cstdint>
#include <string>

namespace tv::sim {

// The full host name (the test override, else gethostname()).
std::string hostName();
bool elevated();
// Milliseconds since boot plus the test offset.
uint64_t tickCount();

}  // namespace tv::sim
