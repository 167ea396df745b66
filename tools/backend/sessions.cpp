/*
 * Keeps sign-in state in memory, tokens mapped to accounts and recent failure times per client,
 * and drops outdated entries during later calls instead of on a timer.
 */
#include "backend/sessions.h"

#include "backend/crypto.h"

namespace tv::backend {

std::string Sessions::open(size_t account, int64_t nowMs) {
  // Expired sessions would otherwise pile up for clients that never return.
  for (auto it = live_.begin(); it != live_.end();)
    it = it->second.expiresAtMs && it->second.expiresAtMs <= nowMs ? live_.erase(it) : std::next(it);
  std::string token = randomHex(32);
  live_[token] = Session{account, lifetimeMs_ > 0 ? nowMs + lifetimeMs_ : 0};
  return token;
}

std::optional<size_t> Sessions::find(std::string_view token, int64_t nowMs) {
  auto it = live_.find(token);
  if (it == live_.end()) return std::nullopt;
  // The expiry moment itself counts as expired: opened at 1000 with a lifetime of 500, a token
  // fails at 1500.
  if (it->second.expiresAtMs && it->second.expiresAtMs <= nowMs) {
    live_.erase(it);
    return std::nullopt;
  }
  return it->second.account;
}

void Sessions::close(std::string_view token) {
  if (auto it = live_.find(token); it != live_.end()) live_.erase(it);
}

// Times are appended in call order, so the loop can stop at the first one still inside the window.
// With a 60000 ms window at 100000, a failure at 40000 goes and 40001 stays.
void Throttle::prune(int64_t nowMs) {
  for (auto it = failures_.begin(); it != failures_.end();) {
    auto& times = it->second;
    while (!times.empty() && times.front() <= nowMs - windowMs_) times.pop_front();
    it = times.empty() ? failures_.erase(it) : std::next(it);
  }
}

bool Throttle::limited(const std::string& client, int64_t nowMs) {
  prune(nowMs);
  auto it = failures_.find(client);
  return max_ > 0 && it != failures_.end() && static_cast<int>(it->second.size()) >= max_;
}

void Throttle::failed(const std::string& client, int64_t nowMs) {
  prune(nowMs);
  failures_[client].push_back(nowMs);
}

}  // namespace tv::backend
