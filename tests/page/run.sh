#!/usr/bin/env bash
# Runs the page tests in headless Chromium. Prints "N passed, N failed" last.
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -d node_modules/playwright-core ]; then
  npm ci --no-audit --no-fund
fi
exec node page.test.mjs "$@"
