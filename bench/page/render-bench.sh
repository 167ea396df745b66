#!/usr/bin/env bash
# Median time of one page render with 36 countries, in headless Chromium.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bash "$root/tests/page/deps.sh"
exec node "$root/bench/page/render-bench.mjs" "$@"
