#!/usr/bin/env bash
# TCP throughput (iperf3) through the tunnel between two network namespaces
# joined by a veth pair, for wireguard-go<->wireguard-go, ours<->ours and
# ours<->wireguard-go, each printed with its ratio to wireguard-go<->wireguard-go
# measured in the same run. Needs root.
#
#   bench/awg/throughput.sh [path/to/awg-server] [seconds]
#
# Measure with an optimised awg-server (a Release build); a Debug build
# spends its time in unoptimised bookkeeping.
set -euo pipefail
shopt -s inherit_errexit

SERVER=${1:-build/awg/tools/awg-server/awg-server}
SECS=${2:-5}
[ "$(id -u)" = 0 ] || { echo "throughput.sh: needs root" >&2; exit 1; }
[ -f "$SERVER" ] && [ -x "$SERVER" ] || { echo "throughput.sh: no awg-server program at $SERVER (build it first)" >&2; exit 1; }
for t in wireguard-go wg iperf3 ip python3; do
  command -v "$t" >/dev/null || { echo "throughput.sh: $t is missing" >&2; exit 1; }
done

TAG=$$
A=tvbench${TAG}a
B=tvbench${TAG}b
WGA=wgba$((TAG % 100000))
WGB=wgbb$((TAG % 100000))
PIDS=()
TMP=$(mktemp -d)

cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  sleep 0.3
  for p in "${PIDS[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  ip netns del "$A" 2>/dev/null || true
  ip netns del "$B" 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

# Every wait below has a bound; a peer that cannot start ends the run with
# the reason, and the exit trap removes whatever was started.
fail() { echo "throughput.sh: $*" >&2; exit 1; }

hex() { echo "$1" | base64 -d | od -An -tx1 | tr -d ' \n'; }

setup_ns() {
  ip netns del "$A" 2>/dev/null || true
  ip netns del "$B" 2>/dev/null || true
  ip netns add "$A"
  ip netns add "$B"
  ip link add vba$TAG netns "$A" type veth peer name vbb$TAG netns "$B"
  ip -n "$A" addr add 192.168.214.1/24 dev vba$TAG
  ip -n "$B" addr add 192.168.214.2/24 dev vbb$TAG
  for ns in "$A" "$B"; do ip -n "$ns" link set lo up; done
  ip -n "$A" link set vba$TAG up
  ip -n "$B" link set vbb$TAG up
}

wait_link() {  # ns dev pid
  for _ in $(seq 100); do
    ip -n "$1" link show "$2" >/dev/null 2>&1 && return 0
    kill -0 "$3" 2>/dev/null || fail "the peer for $2 ended before $2 appeared in $1"
    sleep 0.05
  done
  fail "$2 did not appear in $1 within 5 s"
}

# start_ours ns dev port privkey peerpub peerendpoint addr peeraddr
start_ours() {
  printf 'private_key=%s\nlisten_port=%s\npublic_key=%s\nendpoint=%s\nallowed_ip=%s/32\n' \
    "$(hex "$4")" "$3" "$(hex "$5")" "$6" "$8" > "$TMP/$2.conf"
  ip netns exec "$1" "$SERVER" -i "$2" -c "$TMP/$2.conf" >/dev/null &
  PIDS+=($!)
  wait_link "$1" "$2" $!
  ip -n "$1" addr add "$7/24" dev "$2"
  ip -n "$1" link set "$2" mtu 1420 up
}

start_wggo() {
  ip netns exec "$1" env WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1 wireguard-go -f "$2" >/dev/null 2>&1 &
  local pid=$! up=
  PIDS+=($pid)
  for _ in $(seq 100); do
    ip netns exec "$1" wg show "$2" >/dev/null 2>&1 && { up=1; break; }
    kill -0 "$pid" 2>/dev/null || fail "wireguard-go for $2 ended before $2 appeared in $1"
    sleep 0.05
  done
  [ -n "$up" ] || fail "$2 did not appear in $1 within 5 s"
  (umask 077; echo "$4" > "$TMP/$2.key")
  ip netns exec "$1" wg set "$2" private-key "$TMP/$2.key" listen-port "$3" peer "$5" endpoint "$6" allowed-ips "$8/32"
  ip -n "$1" addr add "$7/24" dev "$2"
  ip -n "$1" link set "$2" mtu 1420 up
}

measure() {  # sets RESULT to the Gbit/s from a to b
  local bound=$((SECS + 30)) up=
  ip netns exec "$B" timeout "$bound" iperf3 -s -1 -B 10.214.0.2 >/dev/null 2>&1 &
  local srv=$!
  PIDS+=($srv)
  for _ in $(seq 100); do
    ip netns exec "$B" ss -ltn 2>/dev/null | grep -q ':5201' && { up=1; break; }
    sleep 0.05
  done
  [ -n "$up" ] || fail "iperf3's server did not listen within 5 s"
  ip netns exec "$A" ping -c 1 -w 10 10.214.0.2 >/dev/null || fail "no ping through the tunnel within 10 s"
  ip netns exec "$A" timeout "$bound" iperf3 -c 10.214.0.2 -t "$SECS" --connect-timeout 5000 -J > "$TMP/out.json" ||
    fail "iperf3 did not measure: $(tr -s ' \n' ' ' < "$TMP/out.json" | head -c 400)"
  wait "$srv" 2>/dev/null || true  # ends with its one client, or at its bound
  RESULT=$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print("%.3f" % (d["end"]["sum_received"]["bits_per_second"]/1e9))' "$TMP/out.json")
}

# Runs in this shell, not a subshell, so that a failure ends the script and
# the exit trap knows every process started.
run() {  # kind_a kind_b; sets RESULT
  setup_ns
  local pa pb ua ub
  pa=$(wg genkey); pb=$(wg genkey); ua=$(echo "$pa" | wg pubkey); ub=$(echo "$pb" | wg pubkey)
  if [ "$1" = ours ]; then start_ours "$A" awgba 51820 "$pa" "$ub" 192.168.214.2:51821 10.214.0.1 10.214.0.2
  else start_wggo "$A" "$WGA" 51820 "$pa" "$ub" 192.168.214.2:51821 10.214.0.1 10.214.0.2; fi
  if [ "$2" = ours ]; then start_ours "$B" awgbb 51821 "$pb" "$ua" 192.168.214.1:51820 10.214.0.2 10.214.0.1
  else start_wggo "$B" "$WGB" 51821 "$pb" "$ua" 192.168.214.1:51820 10.214.0.2 10.214.0.1; fi
  measure
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  sleep 0.3
}

run wggo wggo; base=$RESULT
run ours ours; ours=$RESULT
run ours wggo; mixed=$RESULT
ratio() { python3 -c "import sys; b=float(sys.argv[1]); print('%.2f' % (float(sys.argv[2])/b if b > 0 else 0))" "$base" "$1"; }
printf '%-32s %8s Gbit/s  ratio\n' "pair" ""
printf '%-32s %8s Gbit/s  %s\n' "wireguard-go <-> wireguard-go" "$base" "1.00"
printf '%-32s %8s Gbit/s  %s\n' "ours <-> ours" "$ours" "$(ratio "$ours")"
printf '%-32s %8s Gbit/s  %s\n' "ours <-> wireguard-go" "$mixed" "$(ratio "$mixed")"
