#!/usr/bin/env bash
# End to end: the real program under a virtual display against the demo
# backend. Signs in through the page by typing into the window, kills the
# page's web process (as a crash would) and sees the page come back signed in
# and working, checks that a second start ends with 0, closes the window and
# checks the log and the exit code.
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
fail() {
  echo "FAILED: $*"
  [ -f "$log" ] && sed 's/^/  log: /' "$log"
  [ -f "$work/out" ] && tail -n 20 "$work/out" | sed 's/^/  out: /'
  exit 1
}

"$backend" --listen 127.0.0.1:0 >"$work/backend.out" 2>"$work/backend.log" &
pids+=($!)
for _ in $(seq 100); do api=$(head -n 1 "$work/backend.out" 2>/dev/null); [ -n "$api" ] && break; sleep 0.1; done
[ -n "$api" ] || fail "backend did not start"

. "$(dirname "$0")/../../scripts/lib/xvfb.sh"
start_xvfb "$work" 1024x900x24 || skip "Xvfb did not start"
pids+=("$XVFB_PID")
display=$DISPLAY
command -v xprop >/dev/null || fail "no xprop"
start_wm "$work" || fail "the window manager did not start"
pids+=("$WM_PID")

export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
# The data folder is the simulated user's own, under the sim root: the
# program takes it from the system, not from LOCALAPPDATA.
export TAVRIN_SIM_ROOT=$work/sim ProgramFiles=$work/programs
data=$TAVRIN_SIM_ROOT/Users/$(id -un)/AppData/Local/Tavrin
log=$data/tavrin.log
state=$data/state.json

# The inspection helpers; no namespace is made here.
. "$(dirname "$0")/../../scripts/lib/netns.sh"
NETNS_INSPECT=$work/inspect
mkdir -p "$NETNS_INSPECT"
TAVRIN_INSPECT_DIR=$NETNS_INSPECT "$program" -api "$api" >"$work/out" 2>&1 &
app=$!
APP_PID=$app
pids+=($app)
win=$(timeout 60 xdotool search --sync --name '^Tavrin VPN$' | head -n 1)
[ -n "$win" ] || fail "no window"
APP_WIN=$win
# Into the system's Program Files folder; the variable does not move it.
[ -f "$work/sim/Program Files/Tavrin/wintun.dll" ] || fail "wintun.dll not installed"
[ ! -e "$work/programs/Tavrin" ] || fail "wintun.dll installed where the ProgramFiles variable points"

. "$(dirname "$0")/../../scripts/lib/sign_in.sh"
# Types only once the page shows its first state, so that no key is lost.
netns_wait_page 'p is not None and p["status"] is not None' 60 || fail "the page never showed a state"
sign_in "$win" "$state" || fail "sign-in through the page did not reach the state file"
netns_wait_page 'p["loggedIn"] and p["selected"] == "DE"' 30 || fail "the page did not show the account's main screen"
mkdir -p "$artifacts"
import -display "$display" -window "$win" "$artifacts/main-screen.png" 2>/dev/null || true

# The page's web process dies, as a crash or the out-of-memory killer would
# end it: a new one shows the page again with the whole current state.
netns_kill_web_process "$log" || fail "$NETNS_ERROR"
grep -q "the page's process crashed; the page is shown again" "$log" || fail "the restart was not logged as a crash"
netns_wait_page 'p is not None and p["loggedIn"] and p["selected"] == "DE" and p["status"] == "off"' 30 ||
  fail "the page shown again does not show the signed-in main screen"
# It works: the power button reaches the controller.
netns_press_power || fail "power button"
netns_wait_page 'p["status"] != "off"' 30 || fail "the power button pressed on the page shown again did nothing"

# A second start restores the minimised first window, makes it the active
# one and ends with 0.
wm_state() { xprop -id "$win" WM_STATE 2>/dev/null | sed -n 's/^[[:space:]]*window state: //p'; }
is_iconic() { [ "$(wm_state)" = Iconic ]; }
is_shown() { [ "$(wm_state)" = Normal ]; }
is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$win" ]; }
xdotool windowminimize --sync "$win" || fail "cannot minimise the window"
netns_poll 10 is_iconic || fail "the window is not minimised: WM_STATE '$(wm_state)'"
"$program" -api "$api" >"$work/second.out" 2>&1
[ $? -eq 0 ] || fail "second instance exit code"
[ "$(grep -c 'Tavrin VPN 1.0.1 starting' "$log")" -eq 2 ] || fail "second instance did not log its start"
netns_poll 10 is_shown || fail "the second start did not restore the window: WM_STATE '$(wm_state)'"
netns_poll 10 is_active || fail "the second start did not activate the window: active $(xdotool getactivewindow 2>&1)"

kill -TERM "$app"
wait "$app"
code=$?
[ $code -eq 0 ] || fail "exit code $code"
grep -q ' window closed, shutting down$' "$log" || fail "no closing line"
grep -qE '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Tavrin VPN 1.0.1 starting$' "$log" || fail "no starting line"
echo "PASSED: signed in, second instance raised the first, closed with exit code 0"
