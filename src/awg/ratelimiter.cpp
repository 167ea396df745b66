/*
 * Credit is kept as time, so refilling adds the time since the last call, capped at 250 ms, and a
 * handshake spends 50 ms.
 */
#include "awg/ratelimiter.h"

#include <algorithm>

namespace tv::awg {

bool RateLimiter::allow(const IpAddress& ip, Time now) {
  if (now - lastSweep_ >= std::chrono::seconds(1)) sweep(now);
  std::string key(1, char(ip.family));
  key.append(reinterpret_cast<const char*>(ip.bytes.data()), ip.size());
  auto it = buckets_.find(key);
  if (it == buckets_.end()) {
    if (buckets_.size() >= kMaxSources) return false;
    // The first handshake is paid for here, leaving 200 ms: four more may follow at once.
    buckets_.emplace(std::move(key), Bucket{now, kFull - kCost});
    return true;
  }
  Bucket& b = it->second;
  b.tokens = std::min(kFull, b.tokens + (now - b.last));
  b.last = now;
  if (b.tokens < kCost) return false;
  b.tokens -= kCost;
  return true;
}

void RateLimiter::sweep(Time now) {
  lastSweep_ = now;
  // A source idle long enough to have a full bucket again needs no entry.
  std::erase_if(buckets_, [&](const auto& e) { return now - e.second.last >= kFull; });
}

}  // namespace tv::awg
