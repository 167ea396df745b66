#!/usr/bin/env bash
# Installs whatever is missing, builds the Linux program and the demo backend,
# starts the backend with its demo data and the program against it, in a
# window. Without a display the window is shown on a virtual display (Xvfb)
# and a screenshot of it is written every few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset debug >/dev/null
cmake --build --preset debug --target tavrin tavrin-backend

mkdir -p artifacts/run
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT INT TERM

build/debug/tools/backend/tavrin-backend --listen 127.0.0.1:0 >artifacts/run/backend.out 2>artifacts/run/backend.log &
pids+=($!)
for _ in $(seq 100); do
  api=$(head -n 1 artifacts/run/backend.out 2>/dev/null || true)
  [ -n "$api" ] && break
  sleep 0.1
done
[ -n "$api" ] || { echo "the demo backend did not start; see artifacts/run/backend.log"; exit 1; }
echo "demo backend at $api — sign in with the access code TAVR-DEMO-2026"

headless=
if [ -z "${DISPLAY:-}" ]; then
  headless=1
  . scripts/lib/xvfb.sh
  start_xvfb artifacts/run || { echo "no display and Xvfb did not start"; exit 1; }
  pids+=("$XVFB_PID")
fi
# WebKitGTK's sandbox and compositing do not work as root or without a GPU.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
# The simulated Windows keeps its folders (data folder, program files) here.
export TAVRIN_SIM_ROOT="${TAVRIN_SIM_ROOT:-$PWD/artifacts/run/sim}"

build/debug/src/shell/tavrin -api "$api" &
app=$!
pids+=($app)

if [ -n "$headless" ]; then
  shot=artifacts/run/tavrin.png
  echo "no display: the window runs on the virtual display $DISPLAY;"
  echo "a screenshot of it is written to $shot every 5 seconds. Press Ctrl+C to stop."
  while kill -0 "$app" 2>/dev/null; do
    sleep 5
    import -display "$DISPLAY" -window root "$shot.tmp.png" 2>/dev/null && mv "$shot.tmp.png" "$shot" || true
  done
fi
wait "$app"
