// Session tokens and the sign-in throttle. Neither is thread-safe on its
// own: the service calls them under its lock.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tv::backend {

class Sessions {
 public:
  // lifetimeMs 0: sessions last until logout.
  explicit Sessions(int64_t lifetimeMs) : lifetimeMs_(lifetimeMs) {}

  std::string open(size_t account, int64_t nowMs);
  // The account of a live session; an expired one is forgotten here.
  std::optional<size_t> find(std::string_view token, int64_t nowMs);
  void close(std::string_view token);
  size_t size() const { return live_.size(); }

 private:
  struct Session {
    size_t account;
    int64_t expiresAtMs;  // 0: never
  };
  int64_t lifetimeMs_;
  std::map<std::string, Session, std::less<>> live_;
};

// Failed sign-ins per client address within a sliding window.
class Throttle {
 public:
  Throttle(int maxFailures, int64_t windowMs) : max_(maxFailures), windowMs_(windowMs) {}

  bool limited(const std::string& client, int64_t nowMs);
  void failed(const std::string& client, int64_t nowMs);

 private:
  void prune(int64_t nowMs);
  int max_;
  int64_t windowMs_;
  std::map<std::string, std::deque<int64_t>> failures_;
};

}  // namespace tv::backend
