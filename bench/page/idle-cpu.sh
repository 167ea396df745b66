#!/usr/bin/env bash
# What the idle main screen costs: the Linux program (signed in to the demo
# backend, disconnected, on a virtual display with software rendering) is
# measured in one run with the page's motion on and with it off (reduced
# motion, which the page honours), each over the same span, taking turns a
# few times. Prints the CPU share of a core of the program and of its web
# processes for every turn, the medians and their ratio. Target: within 1.5x
# of the still page, and under 3% of a core for the program and its web
# processes together.
#   bench/page/idle-cpu.sh [build dir] [seconds] [runs]
# (IDLE_CPU_DEBUG=1 lists each process; SHOTS=<folder> keeps a screenshot of
# each run's window)
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build=${1:-$root/build/debug}
span=${2:-20}
runs=${3:-3}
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
# The inspection helpers (no namespace is made): the code is typed only once
# the page shows its first state, since keys typed before are lost.
. "$root/scripts/lib/netns.sh"
NETNS_INSPECT=$work/inspect
mkdir -p "$NETNS_INSPECT"
start_xvfb "$work" 1024x900x24 || die "Xvfb did not start"
pids+=("$XVFB_PID")

export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
# The data folder is the simulated user's own, under the sim root.
export TAVRIN_SIM_ROOT=$work/sim ProgramFiles=$work/programs
state=$TAVRIN_SIM_ROOT/Users/$(id -un)/AppData/Local/Tavrin/state.json
tick=$(getconf CLK_TCK)

# Clock ticks spent so far by one process (utime and stime, fields 14 and
# 15 of its stat line; no name here holds a blank).
own_ticks() { local f; read -r -a f <"/proc/$1/stat" 2>/dev/null && echo $((f[13] + f[14])) || echo 0; }
# ... and by all its descendants.
tree_ticks() {
  local sum=0 p
  for p in $(pgrep -P "$1"); do sum=$((sum + $(own_ticks "$p") + $(tree_ticks "$p"))); done
  echo "$sum"
}
ticks() { echo $(($(own_ticks "$1") + $(tree_ticks "$1"))); }
percent() { awk -v t="$1" -v hz="$tick" -v s="$2" 'BEGIN { printf "%.2f", 100 * t / hz / s }'; }

# Waits until the program's start is over: the page loaded, signed in, the
# first answers rendered. Under load that can take far longer than usual, so
# it waits for the processes to go quiet (under a fifth of a core over two
# seconds running), at least 5 s and at most 90 s.
settle() {
  local app=$1 quiet=0 last now
  sleep 5
  last=$(ticks "$app")
  for _ in $(seq 85); do
    sleep 1
    now=$(ticks "$app")
    if [ $((now - last)) -lt $((tick / 5)) ]; then quiet=$((quiet + 1)); else quiet=0; fi
    last=$now
    [ "$quiet" -ge 2 ] && return 0
  done
  echo "idle-cpu: the program never went quiet; measuring anyway" >&2
}

# Starts the program with the given GTK settings folder, lets the main screen
# settle, measures, and ends it. Sets prog and web to the program's and its
# web processes' shares of a core in percent. Runs in this shell, not a
# subshell, so that the clean-up knows every process it starts.
measure() {
  local config=$1 app win p0 w0 p1 w1
  rm -f "$NETNS_INSPECT/ready"
  XDG_CONFIG_HOME=$config TAVRIN_INSPECT_DIR=$NETNS_INSPECT "$program" -api "$api" >"$work/out" 2>&1 &
  app=$!
  APP_PID=$app
  pids+=("$app")
  win=$(timeout 60 xdotool search --sync --name '^Tavrin VPN$' | head -n 1)
  [ -n "$win" ] || die "no window"
  # The first start signs in; later ones find the session.
  if ! grep -q '"user_name"' "$state" 2>/dev/null; then
    netns_wait_page 'p is not None and p["status"] is not None' 60 || die "the page never showed a state"
    sign_in "$win" "$state" || die "sign-in did not reach the state file"
  fi
  settle "$app"
  [ -n "${SHOTS:-}" ] && import -window "$win" "$SHOTS/idle-$(basename "$config").png"
  p0=$(own_ticks "$app") w0=$(tree_ticks "$app")
  sleep "$span"
  p1=$(own_ticks "$app") w1=$(tree_ticks "$app")
  [ -n "${IDLE_CPU_DEBUG:-}" ] && for p in $app $(pgrep -P "$app"); do ps -o pid=,comm=,time= -p "$p" >&2; done
  kill -TERM "$app"
  wait "$app" 2>/dev/null
  prog=$(percent $((p1 - p0)) "$span") web=$(percent $((w1 - w0)) "$span")
}

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

mkdir -p "$work/moving/gtk-3.0" "$work/still/gtk-3.0"
printf '[Settings]\ngtk-enable-animations=true\n' >"$work/moving/gtk-3.0/settings.ini"
printf '[Settings]\ngtk-enable-animations=false\n' >"$work/still/gtk-3.0/settings.ini"

# A first start signs in and is not measured: every measured start then
# finds the session and begins alike. Still and moving take turns, so that a
# change in the machine's load weighs on both alike.
echo "idle main screen, ${runs} x ${span} s each, % of one core (program + web processes = total); load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
: >"$work/still.txt"
: >"$work/moving.txt"
measure "$work/still"
for i in $(seq "$runs"); do
  for mode in still moving; do
    measure "$work/$mode"
    total=$(awk -v a="$prog" -v b="$web" 'BEGIN { printf "%.2f", a + b }')
    echo "$total" >>"$work/$mode.txt"
    printf '  run %d %-6s %5s + %5s = %5s\n' "$i" "$mode" "$prog" "$web" "$total"
  done
done
still=$(median <"$work/still.txt")
moving=$(median <"$work/moving.txt")
echo "medians: still page (reduced motion) $still, moving page $moving; load average now $(cut -d ' ' -f 1-3 /proc/loadavg)"
awk -v m="$moving" -v s="$still" 'BEGIN {
  r = s > 0 ? m / s : 0
  printf "ratio moving/still: %.2f (target <= 1.5); moving %s (target < 3)\n", r, (m < 3 ? "meets" : "misses")
}'
