// A Wintun library installed for a test, a benchmark or a test's child: the
// bytes written into a folder of its own and the Wintun binding pointed at
// them, with their digest.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "sys/error.h"

namespace tv::tunnel::testbed {

// Installs `library` into `folder` and points the Wintun binding at it.
Status useWintunLibrary(std::span<const uint8_t> library, const std::string& folder);

// The same with the wintun.dll the program embeds (on Linux, the simulated
// one).
Status useSimulatedWintun(const std::string& folder);

}  // namespace tv::tunnel::testbed
