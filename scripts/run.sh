#!/usr/bin/env bash
# Installs whatever is missing, builds the Linux program and the demo backend,
# starts the backend with its demo data and the program against it, in a
# window. Without a display the window is shown on a virtual display (Xvfb)
# and a screenshot of it is written every few seconds.
#
# Where it can (as root, with network namespaces and /dev/net/tun) connecting
# is real: the backend and its server's VPN side run in one network
# namespace, the program in another joined to it by a veth pair, on a
# TUN-backed adapter whose addresses, routes and DNS reach that namespace's
# kernel. The machine's own network is never touched. Where it cannot, it
# says why and runs the program against the backend alone (no VPN server, so
# a connection waits for a handshake that never comes).
#
#   scripts/run.sh            real connection where possible, else plain
#   scripts/run.sh --netns    real connection or fail (also --real)
#   scripts/run.sh --plain    the program and the backend only
set -euo pipefail
cd "$(dirname "$0")/.."
mode=auto
case "${1:-}" in
  "") ;;
  --netns | --real) mode=real ;;
  --plain) mode=plain ;;
  *) echo "usage: scripts/run.sh [--netns | --real | --plain]" >&2; exit 2 ;;
esac

scripts/install-deps.sh
cmake --preset debug >/dev/null
cmake --build --preset debug --target tavrin tavrin-backend

mkdir -p artifacts/run
pids=()
. scripts/lib/netns.sh
cleanup() {
  netns_cleanup  # the program first, while its display is still there
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT
trap "exit 130" INT TERM

netns=
if [ "$mode" != plain ]; then
  # The demo's DE server, told to clients at the server namespace's address.
  if netns_check && netns_up $$ && netns_data tools/backend/demo.json artifacts/run/netns-data.json &&
    netns_backend build/debug/tools/backend/tavrin-backend artifacts/run/netns-data.json artifacts/run; then
    netns=1
  elif [ "$mode" = real ]; then
    echo "--netns: $NETNS_ERROR"; exit 1
  else
    netns_cleanup
    echo "no real connection here ($NETNS_ERROR): the backend runs without a VPN server, so connecting stays at \"waiting\""
  fi
fi
if [ -z "$netns" ]; then
  build/debug/tools/backend/tavrin-backend --listen 127.0.0.1:0 >artifacts/run/backend.out 2>artifacts/run/backend.log &
  pids+=($!)
  for _ in $(seq 100); do
    API=$(head -n 1 artifacts/run/backend.out 2>/dev/null || true)
    [ -n "$API" ] && break
    sleep 0.1
  done
  [ -n "$API" ] || { echo "the demo backend did not start; see artifacts/run/backend.log"; exit 1; }
fi
echo "demo backend at $API — sign in with the access code TAVR-DEMO-2026"
[ -n "$netns" ] && echo "connect to Germany (DE) for a real tunnel; try: ip netns exec $NS_APP ping 10.8.0.1"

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

if [ -n "$netns" ]; then
  export TAVRIN_SIM_RESOLV_CONF="$PWD/artifacts/run/resolv.conf"
  netns_program build/debug/src/shell/tavrin artifacts/run || { echo "$NETNS_ERROR"; exit 1; }
  app=$APP_PID
  echo "the program's output goes to artifacts/run/program.out"
else
  build/debug/src/shell/tavrin -api "$API" &
  app=$!
  pids+=($app)
fi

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
