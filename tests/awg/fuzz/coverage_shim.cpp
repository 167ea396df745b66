// libFuzzer's coverage feedback for a GCC build. GCC's trace-pc hook (renamed
// to tvCoverageHit in the objects by run.sh, as libFuzzer reserves the
// original name) counts each call site in an 8-bit counter table that
// libFuzzer is told about, as clang's inline counters would be.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);

namespace {
constexpr size_t kCounters = 1 << 16;
uint8_t counters[kCounters];

struct Register {
  Register() { __sanitizer_cov_8bit_counters_init(counters, counters + kCounters); }
} reg;
}  // namespace

extern "C" __attribute__((no_sanitize_address)) void tvCoverageHit() {
  uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  pc ^= pc >> 17;
  ++counters[(pc * 0x9E3779B97F4A7C15ull) >> 48];
}
