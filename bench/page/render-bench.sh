#!/usr/bin/env bash
# Median time of one page render with 36 countries, in headless Chromium.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
if [ ! -d "$root/tests/page/node_modules/playwright-core" ]; then
  (cd "$root/tests/page" && npm ci --no-audit --no-fund)
fi
exec node "$root/bench/page/render-bench.mjs" "$@"
