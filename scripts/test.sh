#!/usr/bin/env bash
# Installs whatever is missing, builds both targets and runs every test:
# the Linux debug build (all tests, including the page, the window and the
# tunnel interoperability tests), the Linux builds under AddressSanitizer +
# UndefinedBehaviorSanitizer and under ThreadSanitizer, and the Windows build
# with its tests under Wine. Ends with a line "N passed, N failed, N skipped":
# a test that skips (no display, no namespaces) is not counted as passed.
# On a machine that can run every test (root, network namespaces and a TUN
# device, Xvfb, Wine) a skip is a failure, and the skipped tests are named.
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
skipnames=()

# What this machine lacks for the tests that need it; empty: it can run them all.
lacks() {
  [ "$(id -u)" = 0 ] || echo "not root"
  [ -c /dev/net/tun ] || echo "no /dev/net/tun"
  if [ "$(id -u)" = 0 ]; then
    local ns=tv-probe-$$
    if ip netns add "$ns" 2>/dev/null; then ip netns del "$ns"; else echo "network namespaces refused"; fi
  fi
  command -v Xvfb >/dev/null || echo "no Xvfb"
  command -v wine >/dev/null || echo "no Wine"
}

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
  while read -r name; do
    [ -n "$name" ] && skipnames+=("$preset: $name")
  done < <(echo "$out" | sed -nE 's/^\s*[0-9]+ - (.*) \(Skipped\)$/\1/p')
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
missing=$(lacks | paste -sd, - | sed 's/,/, /g')
if [ "${#skipnames[@]}" -gt 0 ]; then
  for n in "${skipnames[@]}"; do echo "SKIPPED: $n"; done
  if [ -z "$missing" ]; then
    echo "this machine can run every test: each skip above counts as a failure"
    failed=$((failed + ${#skipnames[@]}))
  else
    echo "skips allowed: $missing"
  fi
fi
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
