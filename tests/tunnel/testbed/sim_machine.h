// The simulated Windows the tunnel starts on in tests and benchmarks (with
// the library of wintun_library.h installed): a fresh network with one
// connected Ethernet adapter (192.168.1.10/24, default route through
// 192.168.1.1) and an empty filtering engine.
#pragma once

#include <string>

#include "sim/net/netstack.h"
#include "tunnel/testbed/wintun_library.h"
#include "sys/error.h"

namespace tv::tunnel::testbed {

// Resets the simulated network and filtering engine and builds the machine
// above; returns its Ethernet adapter.
Result<sim::net::Interface> simulatedMachine();

}  // namespace tv::tunnel::testbed
