#!/usr/bin/env bash
# What the idle main screen costs: the Linux program (signed in to the demo
# backend, disconnected, on a virtual display with software rendering) is
# measured twice in one run, with the page's motion on and with it off
# (reduced motion, which the page honours), each over the same span. Prints
# the CPU share of a core of the program and its web processes, and the
# ratio of the two runs. Target: within 1.5x of the still page, and under 3%
# of a core for the program and its web processes together.
#   bench/page/idle-cpu.sh [build dir] [seconds]   (IDLE_CPU_DEBUG=1 lists each process)
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build=${1:-$root/build/debug}
span=${2:-20}
program=$build/src/shell/tavrin
backend=$build/tools/backend/tavrin-backend
[ -x "$program" ] && [ -x "$backend" ] || { echo "build the targets tavrin and tavrin-backend in $build first"; exit 1; }
command -v xdotool >/dev/null || { echo "xdotool is missing (scripts/install-deps.sh)"; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT INT TERM
die() { echo "idle-cpu: $*" >&2; exit 1; }

"$backend" --listen 127.0.0.1:0 >"$work/backend.out" 2>"$work/backend.log" &
pids+=($!)
for _ in $(seq 100); do api=$(head -n 1 "$work/backend.out" 2>/dev/null); [ -n "$api" ] && break; sleep 0.1; done
[ -n "$api" ] || die "the backend did not start"

. "$root/scripts/lib/xvfb.sh"
. "$root/scripts/lib/sign_in.sh"
start_xvfb "$work" 1024x900x24 || die "Xvfb did not start"
pids+=("$XVFB_PID")

export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
export TAVRIN_SIM_ROOT=$work/sim LOCALAPPDATA=$work/local ProgramFiles=$work/programs
state=$work/local/Tavrin/state.json
tick=$(getconf CLK_TCK)

# Clock ticks spent so far by a process and all its descendants (utime and
# stime, fields 14 and 15 of its stat line; no name here holds a blank).
ticks() {
  local sum=0 p f
  read -r -a f <"/proc/$1/stat" 2>/dev/null && sum=$((f[13] + f[14]))
  for p in $(pgrep -P "$1"); do sum=$((sum + $(ticks "$p"))); done
  echo "$sum"
}

# Starts the program with the given GTK settings folder, lets the main screen
# settle, measures, and ends it. Prints the share of a core in percent.
measure() {
  local config=$1 app win before after
  XDG_CONFIG_HOME=$config "$program" -api "$api" >"$work/out" 2>&1 &
  app=$!
  pids+=("$app")
  win=$(timeout 60 xdotool search --sync --name '^Tavrin VPN$' | head -n 1)
  [ -n "$win" ] || die "no window"
  # The first start signs in; the second finds the session.
  grep -q '"user_name"' "$state" 2>/dev/null || sign_in "$win" "$state" || die "sign-in did not reach the state file"
  sleep 5  # the account, the countries and the screen's entrance settle
  before=$(ticks "$app")
  [ -n "${IDLE_CPU_DEBUG:-}" ] && for p in $app $(pgrep -P "$app"); do ps -o pid=,comm=,time= -p "$p" >&2; done
  sleep "$span"
  [ -n "${IDLE_CPU_DEBUG:-}" ] && for p in $app $(pgrep -P "$app"); do ps -o pid=,comm=,time= -p "$p" >&2; done
  after=$(ticks "$app")
  kill -TERM "$app"
  wait "$app" 2>/dev/null
  awk -v t=$((after - before)) -v hz="$tick" -v s="$span" 'BEGIN { printf "%.2f", 100 * t / hz / s }'
}

mkdir -p "$work/moving/gtk-3.0" "$work/still/gtk-3.0"
printf '[Settings]\ngtk-enable-animations=true\n' >"$work/moving/gtk-3.0/settings.ini"
printf '[Settings]\ngtk-enable-animations=false\n' >"$work/still/gtk-3.0/settings.ini"

still=$(measure "$work/still") || exit 1
moving=$(measure "$work/moving") || exit 1
echo "idle main screen over ${span} s, program and web processes, % of one core:"
echo "  still page (reduced motion): $still"
echo "  moving page:                 $moving"
awk -v m="$moving" -v s="$still" 'BEGIN {
  r = s > 0 ? m / s : 0
  printf "  ratio moving/still: %.2f (target <= 1.5); moving %s (target < 3)\n", r, (m < 3 ? "meets" : "misses")
}'
