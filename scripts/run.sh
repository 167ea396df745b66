#!/usr/bin/env bash
# Installs whatever is missing, builds the Linux program and the demo backend,
# starts the backend with its demo data and the program against it, in a
# window. Without a display the window is shown on a virtual display (Xvfb)
# and a screenshot of it is written every few seconds.
#
# With --netns (root only) connecting is real: the backend and its server's
# VPN side run in one network namespace, the program in another joined to it
# by a veth pair, on a TUN-backed adapter whose addresses, routes and DNS
# reach that namespace's kernel. The machine's own network is never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
netns=
[ "${1:-}" = --netns ] && netns=1

scripts/install-deps.sh
cmake --preset debug >/dev/null
cmake --build --preset debug --target tavrin tavrin-backend

mkdir -p artifacts/run
pids=()
ns_srv= ns_app=
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "$ns_srv" ] && ip netns del "$ns_srv" 2>/dev/null || true
  [ -n "$ns_app" ] && ip netns del "$ns_app" 2>/dev/null || true
}
trap cleanup EXIT INT TERM

in_app=()
if [ -n "$netns" ]; then
  [ "$(id -u)" = 0 ] || { echo "--netns needs root (it makes two network namespaces)"; exit 1; }
  ns_srv=tavrin-srv-$$ ns_app=tavrin-app-$$
  ip netns add "$ns_srv" && ip netns add "$ns_app"
  ip link add tvs$$ netns "$ns_srv" type veth peer name tva$$ netns "$ns_app"
  ip -n "$ns_srv" addr add 10.99.0.1/24 dev tvs$$ && ip -n "$ns_app" addr add 10.99.0.2/24 dev tva$$
  for n in "$ns_srv" "$ns_app"; do ip -n "$n" link set lo up; done
  ip -n "$ns_srv" link set tvs$$ up && ip -n "$ns_app" link set tva$$ up
  ip -n "$ns_app" route add default via 10.99.0.1
  # The demo's DE server, told to clients at the server namespace's address.
  python3 - "$PWD/tools/backend/demo.json" artifacts/run/netns-data.json <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
for s in d["servers"]:
    if s["id"] == "de-1":
        s["endpoint"], s["listen"] = "10.99.0.1:51820", "0.0.0.0:51820"
json.dump(d, open(sys.argv[2], "w"))
PY
  ip netns exec "$ns_srv" build/debug/tools/backend/tavrin-backend --listen 10.99.0.1:0 \
    --data artifacts/run/netns-data.json --vpn de-1 >artifacts/run/backend.out 2>artifacts/run/backend.log &
  in_app=(ip netns exec "$ns_app" env TAVRIN_SIM_TUN=1)
else
  build/debug/tools/backend/tavrin-backend --listen 127.0.0.1:0 >artifacts/run/backend.out 2>artifacts/run/backend.log &
fi
pids+=($!)
for _ in $(seq 100); do
  api=$(head -n 1 artifacts/run/backend.out 2>/dev/null || true)
  [ -n "$api" ] && break
  sleep 0.1
done
[ -n "$api" ] || { echo "the demo backend did not start; see artifacts/run/backend.log"; exit 1; }
echo "demo backend at $api — sign in with the access code TAVR-DEMO-2026"
[ -n "$netns" ] && echo "connect to Germany (DE) for a real tunnel; try: ip netns exec $ns_app ping 10.8.0.1"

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

"${in_app[@]}" build/debug/src/shell/tavrin -api "$api" &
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
