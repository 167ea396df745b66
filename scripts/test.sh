#!/usr/bin/env bash
# Installs whatever is missing, builds both targets and runs every test:
# the Linux debug build (all tests, including the page, the window and the
# tunnel interoperability tests), the Linux builds under AddressSanitizer +
# UndefinedBehaviorSanitizer and under ThreadSanitizer, and the Windows build
# with its tests under Wine. Ends with a line "N passed, N failed, N skipped":
# a test that skips (no display, no namespaces) is not counted as passed.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh || { echo "dependency installation failed"; exit 1; }

export WINEDEBUG=-all
jobs=$(nproc)
passed=0
failed=0
skipped=0
broken=()
times=()

# Runs one configuration; counts its tests from CTest's summary and notes
# how long its build and its tests took, so that drift shows.
run() {
  local preset=$1; shift
  echo "=== $preset ==="
  local start=$SECONDS built
  if ! cmake --preset "$preset" >"build/$preset.log" 2>&1; then
    tail -n 30 "build/$preset.log"; broken+=("$preset: configure"); return
  fi
  if ! cmake --build --preset "$preset" -j"$jobs" >>"build/$preset.log" 2>&1; then
    grep -E 'error|FAILED' "build/$preset.log" | head -n 40; broken+=("$preset: build"); return
  fi
  built=$SECONDS
  local out
  out=$(ctest --preset "$preset" -j"$jobs" --timeout 900 "$@" 2>&1)
  times+=("$(printf '%-8s build %s, tests %s' "$preset" "$(mmss $((built - start)))" "$(mmss $((SECONDS - built)))")")
  echo "$out" | grep -vE '^\s+Start |Test +#[0-9]+: .* Passed' | tail -n 60
  local total fails skips
  total=$(echo "$out" | sed -nE 's/.*tests failed out of ([0-9]+).*/\1/p' | tail -n 1)
  fails=$(echo "$out" | sed -nE 's/.* ([0-9]+) tests failed out of.*/\1/p' | tail -n 1)
  # CTest counts a skipped test among those that did not fail.
  skips=$(echo "$out" | grep -cE '^\s*[0-9]+ - .*\(Skipped\)$')
  if [ -z "$total" ]; then
    if echo "$out" | grep -q 'No tests were found'; then return; fi
    broken+=("$preset: ctest"); return
  fi
  passed=$((passed + total - fails - skips))
  failed=$((failed + fails))
  skipped=$((skipped + skips))
}

mmss() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

mkdir -p build
run debug
run asan -LE 'gui|page'
run tsan -LE 'gui|page'
run windows

echo "=== time ==="
for t in "${times[@]}"; do echo "$t"; done
echo "total    $(mmss "$SECONDS")"
for b in "${broken[@]}"; do echo "BROKEN: $b"; failed=$((failed + 1)); done
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
