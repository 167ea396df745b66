// The tunnel description the tunnel's tests and benchmarks start with: fixed
// keys, 10.8.0.2/32 behind a server at 127.0.0.1:9 (nobody answers there),
// one DNS server.
#pragma once

#include "tunnel/config.h"

namespace tv::tunnel::testbed {

Config sampleConfig(bool killSwitch = false);

}  // namespace tv::tunnel::testbed
