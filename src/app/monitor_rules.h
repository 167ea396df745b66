// The monitor's time rules. Every bound is strict: exactly 180, 15 or 60
// seconds does not yet count.
#pragma once

#include <chrono>

#include "app/clock.h"

namespace tv::app {

inline constexpr Clock::Duration kTick = std::chrono::seconds(1);
inline constexpr Clock::Duration kHandshakeLife = std::chrono::seconds(180);
inline constexpr Clock::Duration kNoHandshakeAfter = std::chrono::seconds(15);
inline constexpr Clock::Duration kRefreshEvery = std::chrono::seconds(60);

// Handshake times are wall times; the other two rules run on monotonic time.
inline bool handshakeFresh(Clock::WallTime handshake, Clock::WallTime now) {
  return now - handshake < kHandshakeLife;
}
inline bool handshakeStale(Clock::WallTime handshake, Clock::WallTime now) {
  return now - handshake > kHandshakeLife;
}
inline bool noHandshakeDue(Clock::TimePoint connectedAt, Clock::TimePoint now) {
  return now - connectedAt > kNoHandshakeAfter;
}
inline bool refreshDue(Clock::TimePoint lastRefresh, Clock::TimePoint now) {
  return now - lastRefresh > kRefreshEvery;
}

}  // namespace tv::app
