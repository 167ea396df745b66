#!/usr/bin/env bash
# Tunnel bring-up time in network namespaces: the backend stand-in with its
# VPN side in one namespace, the tunnel object (tunnel-client, the program's
# Start over a TUN-backed simulated adapter) in another. Prints the time of
# Start itself and the time from the connect call to the first handshake
# ("on"), beside one ping round trip over the veth as the yardstick.
# Needs root. Usage: bench/tunnel/bringup.sh [build-dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
runs=${2:-5}
backend=$build/tools/backend/tavrin-backend
client=$build/tests/tunnel/tunnel-client
[ -x "$backend" ] && [ -x "$client" ] || { echo "build tavrin-backend and tunnel-client in $build first"; exit 1; }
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
api=http://10.99.0.1:8787/api/v1
for _ in $(seq 100); do ip netns exec "$b" curl -s -m 1 "$api/" >/dev/null && break; sleep 0.1; done
token=$(ip netns exec "$b" curl -s -d '{"code":"BENC-HMAR-K001"}' "$api/auth" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
rtt=$(ip netns exec "$b" ping -c 5 -i 0.2 -q 10.99.0.1 | awk -F/ '/rtt/ {print $5}')

starts=() ons=()
for i in $(seq "$runs"); do
  read -r cpriv cpub < <(keys)
  t0=$(date +%s%N)
  answer=$(ip netns exec "$b" curl -s -H "Authorization: Bearer $token" \
    -d "{\"country\":\"DE\",\"public_key\":\"$cpub\",\"device_name\":\"bench$i\"}" "$api/connect")
  request=$(python3 -c 'import json,sys
a = json.loads(sys.argv[1]); s = a["server"]
print(json.dumps({"private_key": sys.argv[2], "address": a["device"]["address"], "dns": s["dns"], "mtu": s["mtu"],
  "server_key": s["public_key"], "endpoint": s["endpoint"], "obfuscation": s["obfuscation"], "kill_switch": True}))' \
    "$answer" "$cpriv")
  mkfifo "$tmp/out$i"
  echo "$request" | TAVRIN_SIM_TUN=1 TAVRIN_SIM_ROOT=$tmp/sim ip netns exec "$b" "$client" >"$tmp/out$i" 2>>"$tmp/client.log" &
  cpid=$!
  start= on=
  while read -r word ms _; do
    case $word in
      up) start=$ms ;;
      on) on=$(( ($(date +%s%N) - t0) / 1000 )); break ;;
      error:) echo "run $i: $ms"; break ;;
    esac
  done <"$tmp/out$i"
  kill "$cpid" 2>/dev/null || true
  wait "$cpid" 2>/dev/null || true
  [ -n "$start" ] && starts+=("$start")
  [ -n "$on" ] && ons+=("$(awk -v u="$on" 'BEGIN {printf "%.3f", u / 1000}')")
done

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
echo "runs: $runs   ping round trip over the veth: ${rtt} ms"
echo "Start (adapter, kill switch, device, configuration; no handshake): median $(median "${starts[@]}") ms  (aim: under 50 ms)"
echo "connect call to status \"on\" (first handshake): median $(median "${ons[@]}") ms  (aim: one round trip + 100 ms = $(awk -v r="$rtt" 'BEGIN {print r + 100}') ms)"
