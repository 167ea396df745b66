#!/usr/bin/env bash
# Fuzzes the datagram classifier and parsers and the configuration text with
# libFuzzer (from clang's runtime) over a GCC build with AddressSanitizer and
# UndefinedBehaviorSanitizer. The code needs a newer C++ than clang 14 has,
# so GCC compiles it, and coverage_shim.cpp turns GCC's trace-pc hook into
# the counters libFuzzer reads.
#
#   tests/awg/fuzz/run.sh [seconds per target]     (default 120)
#
# Crashes land in tests/awg/fuzz/crashes/<target>/; add each as a case in
# tests/awg/fuzz_regression_test.cpp.
set -euo pipefail
cd "$(dirname "$0")/../../.."
SECS=${1:-120}
FUZZER=$(ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer_no_main-x86_64.a 2>/dev/null | head -1)
[ -n "$FUZZER" ] || { echo "run.sh: libclang-rt (libFuzzer) is not installed" >&2; exit 1; }
FUZZMAIN=$(dirname "$FUZZER")/libclang_rt.fuzzer-x86_64.a
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT

SRC="src/awg/crypto.cpp src/awg/endpoint.cpp src/awg/replay.cpp src/awg/obfuscation.cpp src/awg/noise.cpp
     src/awg/clock.cpp src/awg/core.cpp src/awg/handshake.cpp src/awg/transport.cpp src/awg/timers.cpp
     src/awg/config.cpp src/awg/ratelimiter.cpp src/sys/format.cpp src/sys/error.cpp src/sys/utf8.cpp src/sys/crypto.cpp"
FLAGS="-std=c++23 -O1 -g -Isrc -Itests -fsanitize=address,undefined -fno-sanitize-recover=undefined"
mkdir -p "$OUT/obj"
cov() {  # source object: compiled with the hook renamed for the shim
  g++ $FLAGS -fsanitize-coverage=trace-pc -c "$1" -o "$2"
  objcopy --redefine-sym __sanitizer_cov_trace_pc=tvCoverageHit "$2"
}
for f in $SRC; do cov "$f" "$OUT/obj/$(echo "$f" | tr / _).o"; done
g++ $FLAGS -c src/sys/error_text.cpp -o "$OUT/obj/error_text.o" 2>/dev/null || true
g++ $FLAGS -c tests/awg/fuzz/coverage_shim.cpp -o "$OUT/obj/shim.o"

status=0
for target in datagram config; do
  cov "tests/awg/fuzz/${target}_fuzz.cpp" "$OUT/${target}.o"
  g++ $FLAGS -o "$OUT/${target}_fuzz" "$OUT/${target}.o" "$OUT"/obj/*.o "$FUZZMAIN" \
      $(pkg-config --libs libgcrypt) -lpthread
  mkdir -p "tests/awg/fuzz/crashes/$target" "$OUT/corpus-$target"
  echo "== fuzzing $target for ${SECS}s"
  if ! "$OUT/${target}_fuzz" -max_total_time="$SECS" -max_len=2048 \
       -artifact_prefix="tests/awg/fuzz/crashes/$target/" "$OUT/corpus-$target" 2>&1 | tail -5; then
    status=1
  fi
done
exit $status
