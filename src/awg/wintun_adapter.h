// The device's adapter on Windows: a Wintun adapter of tunnel type
// "WireGuard" with one packet session (8 MiB rings), reached through the
// Wintun binding.
#pragma once

#include <memory>
#include <string>

#include "awg/adapter.h"
#include "sys/guid.h"

namespace tv::awg {

inline constexpr uint32_t kWintunRingCapacity = 8 * 1024 * 1024;

// MTU 0 means the default (1420) until one is forced.
Result<std::unique_ptr<Adapter>> createWintunAdapter(const std::string& name, const Guid* requestedGuid,
                                                     size_t mtu);

}  // namespace tv::awg
