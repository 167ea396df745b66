// Other processes as a process may query them: OpenProcess, the image a
// process runs (QueryFullProcessImageNameW) and its token's elevation.
// Processes are real Linux processes; the image is the file /proc names.
// A process's elevation is that of its effective user id (0: elevated),
// unless it set one with control::setElevated, which it then publishes under
// the sim root for the others (a record whose owner holds a lock on it, so a
// record left by a process that ended is never believed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sys/error.h"

namespace tv::sim {

// The elevation behind a process handle (GetCurrentProcess's pseudo handle
// or one OpenProcess gave) for OpenProcessToken: ERROR_INVALID_HANDLE for
// another handle, ERROR_ACCESS_DENIED when it was opened without a query
// right.
Result<bool> elevationBehind(void* process);

// Publishes this process's elevation setting (nullopt withdraws it).
void publishElevation(std::optional<bool> elevated);

}  // namespace tv::sim
