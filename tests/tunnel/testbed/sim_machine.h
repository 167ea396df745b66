// The simulated Windows the tunnel starts on in tests and benchmarks: the
// embedded wintun.dll installed and loaded, and a fresh network with one
// connected Ethernet adapter (192.168.1.10/24, default route through
// 192.168.1.1) and an empty filtering engine.
#pragma once

#include <string>

#include "sim/net/netstack.h"
#include "sys/error.h"

namespace tv::tunnel::testbed {

// Installs the embedded wintun.dll into `folder` and points the Wintun
// binding at it.
Status useSimulatedWintun(const std::string& folder);

// Resets the simulated network and filtering engine and builds the machine
// above; returns its Ethernet adapter.
Result<sim::net::Interface> simulatedMachine();

}  // namespace tv::tunnel::testbed
