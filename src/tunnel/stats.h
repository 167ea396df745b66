// Traffic totals and the last handshake, read from the device's "get" text.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace tv::tunnel {

using TimePoint = std::chrono::system_clock::time_point;

struct TrafficStats {
  int64_t rx = 0;              // bytes received, all peers summed
  int64_t tx = 0;              // bytes sent, all peers summed
  TimePoint lastHandshake{};   // TimePoint{} when there has been none
};

// Never fails: unreadable values count as 0, other lines are skipped, and a
// line of 65536 bytes or more (with its line feed) ends the reading.
TrafficStats parseStats(std::string_view text);

}  // namespace tv::tunnel
