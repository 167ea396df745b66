#!/usr/bin/env bash
# End to end: the real program under a virtual display against the demo
# backend. Signs in through the page by typing into the window, checks that a
# second start raises the first and ends with 0, closes the window and checks
# the log and the exit code.
#   program_test.sh <tavrin> <tavrin-backend> <artifacts dir>
set -uo pipefail
program=$1 backend=$2 artifacts=$3

skip() { echo "SKIPPED: $*"; exit 0; }
command -v Xvfb >/dev/null || skip "no Xvfb"
command -v xdotool >/dev/null || skip "no xdotool"

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAILED: $*"; [ -f "$log" ] && sed 's/^/  log: /' "$log"; exit 1; }

"$backend" --listen 127.0.0.1:0 >"$work/backend.out" 2>"$work/backend.log" &
pids+=($!)
for _ in $(seq 100); do api=$(head -n 1 "$work/backend.out" 2>/dev/null); [ -n "$api" ] && break; sleep 0.1; done
[ -n "$api" ] || fail "backend did not start"

. "$(dirname "$0")/../../scripts/lib/xvfb.sh"
start_xvfb "$work" 1024x900x24 || skip "Xvfb did not start"
pids+=("$XVFB_PID")
display=$DISPLAY

export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
export TAVRIN_SIM_ROOT=$work/sim LOCALAPPDATA=$work/local ProgramFiles=$work/programs
log=$work/local/Tavrin/tavrin.log
state=$work/local/Tavrin/state.json

"$program" -api "$api" >"$work/out" 2>&1 &
app=$!
pids+=($app)
win=$(timeout 60 xdotool search --sync --name '^Tavrin VPN$' | head -n 1)
[ -n "$win" ] || fail "no window"
# Into the system's Program Files folder; the variable does not move it.
[ -f "$work/sim/Program Files/Tavrin/wintun.dll" ] || fail "wintun.dll not installed"
[ ! -e "$work/programs/Tavrin" ] || fail "wintun.dll installed where the ProgramFiles variable points"

. "$(dirname "$0")/../../scripts/lib/sign_in.sh"
sign_in "$win" "$state" || fail "sign-in through the page did not reach the state file"
sleep 2  # the account and the countries arrive after the sign-in
mkdir -p "$artifacts"
import -display "$display" -window "$win" "$artifacts/main-screen.png" 2>/dev/null || true

# A second start raises the first window and ends with 0.
"$program" -api "$api" >"$work/second.out" 2>&1
[ $? -eq 0 ] || fail "second instance exit code"
[ "$(grep -c 'Tavrin VPN 1.0.1 starting' "$log")" -eq 2 ] || fail "second instance did not log its start"

kill -TERM "$app"
wait "$app"
code=$?
[ $code -eq 0 ] || fail "exit code $code"
grep -q ' window closed, shutting down$' "$log" || fail "no closing line"
grep -qE '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Tavrin VPN 1.0.1 starting$' "$log" || fail "no starting line"
echo "PASSED: signed in, second instance raised the first, closed with exit code 0"
