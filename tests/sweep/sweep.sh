#!/usr/bin/env bash
# The whole fault sweep: every flow run once cleanly, then once for every
# call it made (every occurrence of every procedure) with that call failing
# in each way the procedure documents. Prints a table per flow: calls
# logged, runs, runs where the planted failure was taken, violations by kind
# and the time, then every violation found. The tests run only each
# procedure's first occurrence.
# Usage: tests/sweep/sweep.sh [build-dir]   (default build/debug; asan works too)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/debug}
bin=$build/tests/sweep/sweep_test
[ -x "$bin" ] || { echo "build sweep_test in $build first (cmake --build --preset debug --target sweep_test)"; exit 1; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT INT TERM
TAVRIN_SWEEP=every TAVRIN_SIM_ROOT="$root" "$bin" --gtest_brief=1 "${@:2}"
