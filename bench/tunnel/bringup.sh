#!/usr/bin/env bash
# Connection bring-up time in network namespaces: the backend stand-in with
# its VPN side in one namespace, the controller with the real tunnel over a
# TUN-backed simulated adapter (tunnel-bringup) in another. Each run signs
# in, selects the country and connects with the kill switch on. Prints the
# medians of the time Start itself takes, of the times from the Connect
# call (the button) to the first handshake and to the status "on" pushed to
# the page, and of the time from the first handshake to "on", beside one
# ping round trip over the veth as the yardstick.
# Needs root. Usage: bench/tunnel/bringup.sh [build-dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
runs=${2:-5}
backend=$build/tools/backend/tavrin-backend
client=$build/bench/tunnel/tunnel-bringup
[ -x "$backend" ] && [ -x "$client" ] || { echo "build tavrin-backend and tunnel-bringup in $build first"; exit 1; }
[ "$(id -u)" = 0 ] || { echo "skipped: network namespaces need root"; exit 0; }

tag=tvb$$
a=${tag}a b=${tag}b tmp=$(mktemp -d)
pids=()
cleanup() {
  [ -n "${BENCH_VERBOSE:-}" ] && cat "$tmp/client.log" "$tmp/backend.log" >&2
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$a" 2>/dev/null || true
  ip netns del "$b" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

ip netns add "$a" && ip netns add "$b"
ip link add va$tag netns "$a" type veth peer name vb$tag netns "$b"
ip -n "$a" addr add 10.99.0.1/24 dev va$tag && ip -n "$b" addr add 10.99.0.2/24 dev vb$tag
for n in "$a" "$b"; do ip -n "$n" link set lo up; done
ip -n "$a" link set va$tag up && ip -n "$b" link set vb$tag up
ip -n "$b" route add default via 10.99.0.1
. scripts/lib/netns.sh  # after the cd above
netns_wait_carrier "$a" "$b" || { echo "$NETNS_ERROR"; exit 1; }

keys() { python3 - <<'PY'
import base64, os, subprocess
priv = subprocess.run(["wg", "genkey"], capture_output=True, text=True).stdout.strip()
pub = subprocess.run(["wg", "pubkey"], input=priv, capture_output=True, text=True).stdout.strip()
print(priv, pub)
PY
}
read -r spriv spub < <(keys)
cat >"$tmp/data.json" <<JSON
{"address_pool": "10.8.0.0/16",
 "countries": [{"code": "DE", "name": "Germaniya"}],
 "plans": [{"id": "p", "name": "P", "countries": ["DE"]}],
 "servers": [{"id": "de-1", "country": "DE", "endpoint": "10.99.0.1:51820", "listen": "0.0.0.0:51820",
   "public_key": "$spub", "private_key": "$spriv", "dns": "10.8.0.1", "mtu": 1420,
   "obfuscation": {"Jc": 4, "Jmin": 40, "Jmax": 70, "S1": 52, "S2": 17,
                   "H1": 1376515412, "H2": 2025318377, "H3": 843926150, "H4": 1599271264}}],
 "accounts": [{"code": "BENC-HMAR-K001", "name": "Bench", "plan": "p", "ends_at": "in 30 days",
   "quota_bytes": 0, "max_devices": 100}]}
JSON
ip netns exec "$a" "$backend" --data "$tmp/data.json" --listen 10.99.0.1:8787 --quiet --vpn de-1 --vpn-if tvsrv \
  >/dev/null 2>"$tmp/backend.log" &
pids+=($!)
api=http://10.99.0.1:8787
for _ in $(seq 100); do ip netns exec "$b" curl -s -m 1 "$api/api/v1/" >/dev/null && break; sleep 0.1; done
rtt=$(ip netns exec "$b" ping -c 5 -i 0.2 -q 10.99.0.1 | awk -F/ '/rtt/ {print $5}')

starts=() starteds=() handshakes=() ons=() hsons=()
for i in $(seq "$runs"); do
  out=$(TAVRIN_SIM_TUN=1 TAVRIN_SIM_ROOT=$tmp/sim$i ip netns exec "$b" "$client" "$api" BENC-HMAR-K001 DE \
    2>>"$tmp/client.log") || true
  start= started= handshake= on=
  while read -r word ms rest; do
    case $word in
      up) start=$ms ;;
      started) started=$ms ;;
      handshake) handshake=$ms ;;
      on) on=$ms ;;
      error:) echo "run $i: $ms $rest" ;;
    esac
  done <<<"$out"
  [ -n "$start" ] && starts+=("$start")
  [ -n "$started" ] && starteds+=("$started")
  [ -n "$handshake" ] && handshakes+=("$handshake")
  [ -n "$on" ] && ons+=("$on")
  [ -n "$on" ] && [ -n "$handshake" ] && hsons+=("$(awk -v a="$on" -v b="$handshake" 'BEGIN {print a - b}')")
done

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
echo "runs: $runs   ping round trip over the veth: ${rtt} ms"
echo "Start (adapter, kill switch, device, configuration; no handshake): median $(median "${starts[@]}") ms  (aim: under 50 ms)"
aim=$(awk -v r="$rtt" 'BEGIN {print r + 100}')
echo "connect call to Start's return (keys, backend connect request, Start): median $(median "${starteds[@]}") ms"
echo "connect call to the first handshake: median $(median "${handshakes[@]}") ms  (aim: one round trip + 100 ms = $aim ms)"
echo "connect call to status \"on\" pushed to the page: median $(median "${ons[@]}") ms  (aim: Start's return + one round trip + 50 ms)"
echo "first handshake to status \"on\" pushed to the page: median $(median "${hsons[@]}") ms  (aim: under 50 ms)"
