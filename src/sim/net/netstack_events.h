// The stack's notification thread: changes are queued under the stack's lock,
// in the order they happen, and delivered to subscribers afterwards, never on
// the thread that made the change (as Windows delivers them on its own
// threads).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/net/netstack.h"

namespace tv::sim::net::events {

// Queues one notification of `kind` with a copy of the row for every
// subscriber of its family.
void post(Kind kind, uint16_t family, const void* row, size_t size, uint32_t type);

}  // namespace tv::sim::net::events
