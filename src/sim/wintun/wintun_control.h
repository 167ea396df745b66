// Test controls of the simulated Wintun library: the system's side of the
// adapters' packet rings.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tv::sim::wintun {

// The system hands a packet to the adapter: the session's next
// ReceivePacket returns it. False when the adapter has no session or its
// receive ring is full.
bool inject(uint64_t luid, std::span<const uint8_t> packet);
// The packets the adapter's user sent to the system, oldest first; taking
// them frees their room in the send ring.
std::vector<std::vector<uint8_t>> takeSent(uint64_t luid);
// The next WintunCreateAdapter fails with this Windows code.
void failNextCreate(uint32_t code);
// The LUIDs of the open adapters.
std::vector<uint64_t> adapters();

}  // namespace tv::sim::wintun
