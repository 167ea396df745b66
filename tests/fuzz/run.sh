#!/usr/bin/env bash
# Fuzzes every target in tests/fuzz with libFuzzer (from clang's runtime)
# over a GCC build with AddressSanitizer and UndefinedBehaviorSanitizer. The
# code needs a newer C++ than clang 14 has, so GCC compiles it with its
# trace-pc hook, and coverage_shim.cpp turns that into the counters libFuzzer
# reads.
#
#   tests/fuzz/run.sh [seconds per target] [parallel runs] [target...]
#                                     (defaults: 120, 6, every target)
#
# The corpus each run grows is kept in build/fuzz/corpus/<target>/ for the
# next run; the seeds in tests/fuzz/corpus/ are only read. Crashes land in
# tests/fuzz/crashes/<target>/, which the debug tests replay: mend the fault
# and commit the file with the mend.
set -euo pipefail
cd "$(dirname "$0")/../.."
SECS=${1:-120}
JOBS=${2:-6}
shift $(($# < 2 ? $# : 2))
FUZZER=$(ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a 2>/dev/null | head -1)
[ -n "$FUZZER" ] || { echo "run.sh: libclang-rt (libFuzzer) is not installed (scripts/install-deps.sh)" >&2; exit 1; }

BUILD=build/fuzz
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_GUI=OFF -DTAVRIN_FUZZ_MAIN="$FUZZER" \
  -DCMAKE_CXX_FLAGS="-O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >"$BUILD.log" 2>&1 || { tail -n 30 "$BUILD.log"; exit 1; }
targets=("$@")
if ((${#targets[@]} == 0)); then
  mapfile -t targets < <(sed -nE 's/^tv_fuzz\(([a-z0-9_]+).*/\1/p' tests/fuzz/CMakeLists.txt)
fi
cmake --build "$BUILD" -j"$JOBS" --target netsh "${targets[@]/#/fuzz_}" >>"$BUILD.log" 2>&1 ||
  { grep -E 'error|FAILED' "$BUILD.log" | head -n 40; exit 1; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0}
# UBSan stops by abort(), which libFuzzer catches to keep the input (its own
# end would bypass libFuzzer in a GCC build, where each sanitizer has its own
# runtime).
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:abort_on_error=1}
fuzz_one() {
  local t=$1
  mkdir -p "$BUILD/corpus/$t" "tests/fuzz/crashes/$t"
  "$BUILD/tests/fuzz/fuzz_$t" -max_total_time="$SECS" -max_len=4096 -timeout=30 -print_final_stats=1 \
    -artifact_prefix="tests/fuzz/crashes/$t/" "$BUILD/corpus/$t" "tests/fuzz/corpus/$t" >"$BUILD/$t.log" 2>&1
}
export -f fuzz_one
export BUILD SECS
echo "fuzzing ${#targets[@]} targets for ${SECS}s each, $JOBS at a time (logs in $BUILD/<target>.log)"
status=0
printf '%s\n' "${targets[@]}" | xargs -P "$JOBS" -I{} bash -c 'fuzz_one {}' || status=1

printf '%-18s %12s %8s %8s %6s  %s\n' target executions reached features corpus found
for t in "${targets[@]}"; do
  log="$BUILD/$t.log"
  execs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log" | tail -n 1)
  reached=$(sed -nE 's/^coverage: ([0-9]+) call-site.*/\1/p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+.*ft: ' "$log" | tail -n 1 || true)
  ft=$(echo "$last" | sed -nE 's/.*ft: ([0-9]+).*/\1/p')
  corp=$(echo "$last" | sed -nE 's/.*corp: ([0-9]+).*/\1/p')
  found=$(grep -m1 -oE 'ERROR: [A-Za-z]+Sanitizer: [a-z-]+|runtime error: .*|ERROR: libFuzzer: [a-z-]+' "$log" || true)
  printf '%-18s %12s %8s %8s %6s  %s\n' "$t" "${execs:-?}" "${reached:-?}" "${ft:-?}" "${corp:-?}" "${found:-nothing}"
done
exit $status
