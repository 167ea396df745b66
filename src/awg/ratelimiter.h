// A token bucket per source address for handshake messages while the device
// is under load: a source may start this many handshakes a second, with a
// small burst, whether or not it holds a valid cookie. Not thread-safe; the
// core calls it under its lock.
#pragma once

#include <string>
#include <unordered_map>

#include "awg/endpoint.h"
#include "awg/messages.h"

namespace tv::awg {

class RateLimiter {
 public:
  static constexpr int64_t kPerSecond = 20;
  static constexpr int64_t kBurst = 5;
  // Beyond this many sources new ones are refused until old ones go idle.
  static constexpr size_t kMaxSources = 1 << 16;

  // Whether a handshake from this address may be processed now.
  bool allow(const IpAddress& ip, Time now);

 private:
  static constexpr Time kCost = Time(std::chrono::seconds(1)) / kPerSecond;
  static constexpr Time kFull = kCost * kBurst;
  struct Bucket {
    Time last{};
    Time tokens{};  // credit, in time: one handshake costs kCost
  };
  void sweep(Time now);

  std::unordered_map<std::string, Bucket> buckets_;
  Time lastSweep_{};
};

}  // namespace tv::awg
