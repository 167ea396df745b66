#!/usr/bin/env bash
# Runs the page tests in headless Chromium. Prints "N passed, N failed" last.
set -euo pipefail
cd "$(dirname "$0")"
bash deps.sh
exec node page.test.mjs "$@"
