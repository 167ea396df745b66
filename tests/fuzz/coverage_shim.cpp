// libFuzzer's coverage feedback for a GCC build. GCC's trace-pc hook counts
// each call site in an 8-bit counter table that libFuzzer is told about, as
// clang's inline counters would be. (clang 14 lacks the C++ this code needs,
// so GCC compiles it; libFuzzer's own copy of the hook is weakened in the
// build.)
#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);

namespace {
constexpr size_t kCounters = 1 << 16;
uint8_t counters[kCounters];
// libFuzzer clears the counters before each input; what any input reached is
// kept apart, for the count printed at the end.
uint8_t reached[kCounters];

struct Register {
  Register() { __sanitizer_cov_8bit_counters_init(counters, counters + kCounters); }
  ~Register() {
    size_t n = 0;
    for (uint8_t r : reached) n += r;
    std::fprintf(stderr, "coverage: %zu call-site counters reached\n", n);
  }
} reg;
}  // namespace

extern "C" __attribute__((no_sanitize_address, no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {
  uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  pc ^= pc >> 17;
  size_t i = (pc * 0x9E3779B97F4A7C15ull) >> 48;
  ++counters[i];
  reached[i] = 1;
}
