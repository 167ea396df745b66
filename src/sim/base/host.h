// Process facts the simulated system reports: host name, elevation, clock,
// the library search.
#pragma once

#include <cstdint>
#include <string>

#include "sys/winapi_types.h"

namespace tv::sim {

// The full host name (the test override, else gethostname()).
std::string hostName();
bool elevated();
// Milliseconds since boot plus the test offset.
uint64_t tickCount();
// The clock of waits with a limit: like the tick, but without the time the
// machine slept, as Windows 8 and later measure those waits.
uint64_t waitClock();
// The wall clock plus the time the machine slept (control::suspend).
sys::FileTime systemTime();
// The process's default library search (SetDefaultDllDirectories).
void setDllDirectories(uint32_t flags);

}  // namespace tv::sim
