#include "tunnel/stats.h"

#include <limits>

namespace tv::tunnel {
namespace {

constexpr size_t kMaxLine = 65536;  // bytes, line feed included

// A signed decimal with an optional sign; beyond the range gives the nearest
// limit, anything else 0.
int64_t parseInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  uint64_t v = 0;
  bool over = false;
  constexpr uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    if (over) continue;
    auto d = static_cast<uint64_t>(c - '0');
    // Checked before the step: past the limit v * 10 would wrap.
    if (v > (limit - d) / 10) over = true;
    else v = v * 10 + d;
  }
  if (neg) return over || v == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
  return over || v >= limit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(v);
}

int64_t wrappingAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

TimePoint handshakeTime(int64_t sec, int64_t nsec) {
  if (sec < 1) return {};
  // The clock's range ends in 2262; later times are held at its end. Both
  // parts are far inside the 64-bit range once clamped, so the carry
  // cannot overflow.
  using namespace std::chrono;
  constexpr int64_t maxSec = duration_cast<seconds>(TimePoint::duration::max()).count() - 1;
  if (sec > maxSec) sec = maxSec;
  sec += nsec / 1'000'000'000;
  nsec %= 1'000'000'000;
  if (nsec < 0) {
    nsec += 1'000'000'000;
    --sec;
  }
  if (sec > maxSec) sec = maxSec;
  if (sec < 1) return {};
  return TimePoint(duration_cast<TimePoint::duration>(seconds(sec)) +
                   duration_cast<TimePoint::duration>(nanoseconds(nsec)));
}

}  // namespace

TrafficStats parseStats(std::string_view text) {
  TrafficStats st;
  int64_t sec = 0, nsec = 0;
  while (!text.empty()) {
    size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (line.size() + 1 > kMaxLine) break;
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    int64_t v = parseInt(line.substr(eq + 1));
    if (key == "rx_bytes") st.rx = wrappingAdd(st.rx, v);
    else if (key == "tx_bytes") st.tx = wrappingAdd(st.tx, v);
    else if (key == "last_handshake_time_sec") sec = v;
    else if (key == "last_handshake_time_nsec") nsec = v;
  }
  st.lastHandshake = handshakeTime(sec, nsec);
  return st;
}

}  // namespace tv::tunnel
