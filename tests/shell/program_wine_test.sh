#!/usr/bin/env bash
# tavrin.exe's own flows under Wine, end to end: the real executable in a
# Wine prefix of this test's own, on a private virtual display, with the
# stand-in WebView2 runtime installed and registered as the runtime's
# installer registers itself (for all users), against the demo backend on
# 127.0.0.1, reached through Wine's WinHTTP. The stand-in's page is driven by
# a script of page calls (wine_flow/*.page) and writes every call it made
# and every state pushed to it; both are printed below. The whole test runs
# in a network namespace of its own, so that what the program may leave in
# the network stack Wine uses (links, addresses, routes) is its alone to see.
#
#   program_wine_test.sh <tavrin.exe> <stand-in runtime library> <tavrin-backend>
#
# Where Wine falls short of Windows, and what stands in for it:
# - No WebView2 runtime: the stand-in implements the runtime's interfaces
#   and plays the page (the page's own script does not run).
# - No Wintun driver: the genuine wintun.dll cannot make an adapter, so
#   connecting always fails at the adapter. A tunnel that comes up, its
#   routes, DNS and kill-switch filters are tested on the simulated Windows
#   and in network namespaces on Linux, not here.
# - No filtering engine to look into: that no filter stays after a failed
#   connect is seen in the program's log (the kill switch is undone) and on
#   the simulated Windows, not in Wine.
# - DPAPI: Wine's CryptProtectData, not Windows' (the blob's form is the
#   same; its keys are Wine's).
set -uo pipefail
exe=$1 standin=$2 backend=$3

skip() { echo "SKIPPED: $*"; exit 0; }
command -v wine >/dev/null || skip "no Wine"
command -v Xvfb >/dev/null || skip "no Xvfb"
[ -x "$backend" ] || { echo "FAILED: no backend at $backend (build the debug preset's tavrin-backend first)"; exit 1; }

# Into a network namespace of its own, with only its loopback.
if [ "${TAVRIN_WINE_FLOW_NETNS:-}" != 1 ]; then
  unshare -n true 2>/dev/null || skip "no network namespace (needs root)"
  TAVRIN_WINE_FLOW_NETNS=1 exec unshare -n -- bash "$0" "$@"
fi
ip link set lo up || { echo "FAILED: no loopback"; exit 1; }

work=$(mktemp -d /tmp/tavrin-wine-flow.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WAYLAND_DISPLAY
backend_pid= app= XVFB_PID=
failures=0
cleanup() {
  local rc=$?
  set +e
  [ -n "$app" ] && kill "$app" 2>/dev/null
  [ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null
  # Only this prefix's Wine server (and its processes) is ended, before the
  # display it bound to.
  if [ -d "$WINEPREFIX" ]; then wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; fi
  [ -n "$XVFB_PID" ] && { kill "$XVFB_PID" 2>/dev/null; wait "$XVFB_PID" 2>/dev/null; }
  rm -rf "$work"
  exit $rc
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
abort() {
  echo "FAIL: $*"
  for f in "$work/page/out" "${log:-}" "$work/program.out"; do [ -f "$f" ] && sed "s|^|    $(basename "$f"): |" "$f"; done
  echo "FAILED: $((failures + 1)) checks failed"
  exit 1
}
step_start=$SECONDS
step() { echo "--- $* (at $((SECONDS - step_start)) s)"; }
here=$(dirname "$0")

# ---------------------------------------------------------------- the prefix
step "making the Wine prefix"
. "$here/../../scripts/lib/xvfb.sh"
start_xvfb "$work" || abort "Xvfb did not start"
# Bounded: a prefix that cannot be made is an error, not a hang.
timeout 120 wineboot -i >/dev/null 2>&1 || abort "wineboot"
version=120.0.2210.91
runtime='C:\Program Files (x86)\Microsoft\EdgeWebView\Application\'$version
lib=$(winepath -u "$runtime")/EBWebView/x64
mkdir -p "$lib" && cp "$standin" "$lib/EmbeddedBrowserWebView.dll" || abort "installing the stand-in runtime"
guid='{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
# Where the runtime's installer registers it for all users: HKLM's 32-bit view.
cat >"$work/runtime.reg" <<REG
REGEDIT4

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\EdgeUpdate\\Clients\\$guid]
"pv"="$version"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\EdgeUpdate\\ClientState\\$guid]
"EBWebView"="${runtime//\\/\\\\}"
REG
timeout 60 wine regedit /S "$(winepath -w "$work/runtime.reg")" >/dev/null 2>&1 || abort "registering the stand-in runtime"
data=$(winepath -u 'C:\users')/$(id -un)/AppData/Local/Tavrin
log=$data/tavrin.log
state=$data/state.json

# ---------------------------------------------------------------- the backend
start_backend() {  # <listen address>
  mkfifo "$work/backend.url"
  "$backend" --listen "$1" >"$work/backend.url" 2>>"$work/backend.log" &
  backend_pid=$!
  exec 3<"$work/backend.url"
  read -r -t 30 api <&3
  rm -f "$work/backend.url"
  [ -n "$api" ] || abort "the backend did not start on $1"
}
stop_backend() {
  kill "$backend_pid"
  wait "$backend_pid" || fail "the backend ended with $?"
  backend_pid=
  exec 3<&-
}
start_backend 127.0.0.1:0
port=${api##*:}
devices() { curl -s "$api/admin/devices"; }

# What the network stack holds: compared before and after the program ran.
net_snapshot() { ip -o link; ip -o addr; ip route show table all; ip -6 route show table all; }
net_snapshot >"$work/net.before"

# ---------------------------------------------------------------- one start
mkdir -p "$work/page"
# Starts the program with a page script; sets app.
start_program() {  # <script>
  rm -f "$work/page/"*
  TAVRIN_TEST_PAGE_SCRIPT=$(winepath -w "$here/wine_flow/$1") TAVRIN_TEST_PAGE_OUT=$(winepath -w "$work/page/out") \
    timeout 200 wine "$exe" -api "$api" >"$work/program.out" 2>&1 &
  # timeout is a guard against a hang, not a timing assumption: the page's
  # steps have bounds of their own and close the window when one is not met.
  app=$!
}
# Waits for the page's line "pause <name>", or for the program's end.
paused() {
  grep -q -m1 -x "pause $1" <(tail -F -n +1 --pid="$app" "$work/page/out" 2>/dev/null)
}
resume() { touch "$work/page/$1"; }
# Waits for the program; sets code and took_ms (from the window's close).
end_program() {
  wait "$app"
  code=$?
  local ended closed
  ended=$(date +%s%3N)
  app=
  ((code != 124)) || fail "the program hung: ended by the 200 s guard"
  echo "    the page's calls and the states it received:"
  sed 's/^/    | /' "$work/page/out"
  closed=$(sed -n 's/^close at //p' "$work/page/out" | tail -n 1)
  took_ms=0
  if [ -n "$closed" ]; then took_ms=$((ended - closed)); else fail "the program ended before its window was closed"; fi
  grep -q '^FAILED' "$work/page/out" && fail "a page step was not met (see above)"
  grep -q '^script done$' "$work/page/out" || fail "the page's script did not end"
}
state_field() { python3 -c 'import json,sys; v=json.load(open(sys.argv[1])).get(sys.argv[2]); print("" if v is None else v)' "$state" "$1"; }

# ---------------------------------------------------------------- first start
step "first start: sign-in, settings, connect without a driver"
start_program first_start.page
paused backend-down || abort "the page did not reach its first pause"
stop_backend
resume backend-down
paused backend-up || abort "the page did not reach the backend's return"
start_backend "127.0.0.1:$port"
resume backend-up
end_program
[ "$code" -eq 0 ] || fail "first start: exit code $code"
((took_ms < 25000)) || fail "first start: ended ${took_ms} ms after the window closed (the bound is 25 s)"
echo "    ended with $code, $took_ms ms after the window closed"

# The state file: the settings in the clear, the secrets only in a DPAPI blob.
[ -f "$state" ] || abort "no state file"
echo "    state.json: $(cat "$state")"
key1=$(state_field public_key)
[ -n "$key1" ] || fail "no device key in the state file"
[ "$(state_field user_name)" = "Demo foydalanuvchi" ] || fail "state file: user name"
[ "$(state_field lang)" = ru ] || fail "state file: language"
[ "$(state_field country)" = FI ] || fail "state file: country"
[ "$(state_field kill_switch)" = True ] || fail "state file: kill switch"
# CryptProtectData's blob, version 1. (Windows then names its provider
# {df9d8cd0-1501-11d1-8c7a-00c04fc297eb}; Wine writes a form of its own.)
blob_size() { state_field secret | base64 -d 2>/dev/null | wc -c; }
head=$(state_field secret | base64 -d 2>/dev/null | head -c 4 | od -An -tx1 | tr -d ' \n')
[ "$head" = 01000000 ] || fail "the secrets are not a DPAPI blob: it starts with $head"
size1=$(blob_size)
((size1 > 100)) || fail "the DPAPI blob is too small to hold the token and the key: $size1 bytes"
grep -q 'Bearer\|"token"\|private' "$state" && fail "a secret in the clear in the state file"
registered=$(devices | python3 -c 'import json,sys; k=sys.argv[1]; print(sum(d["public_key"]==k for d in json.load(sys.stdin)["devices"]))' "$key1")
[ "$registered" = 1 ] || fail "the device key is registered $registered times"
all_devices=$(devices | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["devices"]))')

# A failed connect leaves nothing behind.
net_snapshot >"$work/net.after"
diff "$work/net.before" "$work/net.after" >/dev/null || fail "the network stack changed: $(diff "$work/net.before" "$work/net.after")"
sed 's/^/    log: /' "$log"

# ---------------------------------------------------------------- second start
step "second start: signed in from the state file, sign-out, closing with a request held"
start_program second_start.page
paused reconnected || abort "the page did not reach its connect"
[ "$(state_field public_key)" = "$key1" ] || fail "another device key on the second start: $(state_field public_key)"
[ "$(devices | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["devices"]))')" = "$all_devices" ] ||
  fail "the second start registered another device"
resume reconnected
paused hang || abort "the page did not reach the held request"
curl -s -X POST -d '{"mode": "none", "delay_ms": 60000, "count": 1}' "$api/admin/faults" >/dev/null || fail "the fault plan"
resume hang
end_program
[ "$code" -eq 0 ] || fail "second start: exit code $code"
((took_ms < 25000)) || fail "second start: ended ${took_ms} ms after the window closed (the bound is 25 s)"
echo "    ended with $code, $took_ms ms after the window closed"
# The plan was taken by the held request and has reverted.
taken=$(curl -s "$api/admin/faults" | python3 -c 'import json,sys; f=json.load(sys.stdin); print(f["mode"], f["delay_ms"], f["count"])')
[ "$taken" = "none 0 None" ] || fail "the held request never reached the backend: $taken"

echo "    state.json: $(cat "$state" 2>/dev/null)"
# Only the settings stay, and a secret that protects an empty token and key.
kept=$(python3 -c 'import json,sys; print(" ".join(sorted(json.load(open(sys.argv[1])))))' "$state")
[ "$kept" = "kill_switch lang secret" ] || fail "after sign-out the state file holds: $kept"
size2=$(blob_size)
((size2 < size1 - 40)) || fail "the secrets stay after sign-out: a blob of $size2 bytes (it was $size1)"
gone=$(devices | python3 -c 'import json,sys; k=sys.argv[1]; print(sum(d["public_key"]==k for d in json.load(sys.stdin)["devices"]))' "$key1")
[ "$gone" = 0 ] || fail "the device stays registered after sign-out"
[ "$(grep -c 'Tavrin VPN 1.0.1 starting' "$log")" -eq 2 ] || fail "not two starts in the log"
net_snapshot >"$work/net.after"
diff "$work/net.before" "$work/net.after" >/dev/null || fail "the network stack changed: $(diff "$work/net.before" "$work/net.after")"
sed 's/^/    log: /' "$log"
stop_backend

if ((failures > 0)); then echo "FAILED: $failures checks failed"; exit 1; fi
echo "PASSED: signed in through the page under Wine, state kept through DPAPI, failed connects undone, closed in time"
