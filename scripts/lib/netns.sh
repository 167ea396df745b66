# The program connecting for real, in network namespaces: the demo backend
# with its DE server's VPN side in one namespace, the program in another,
# joined by a veth pair. Shared by scripts/run.sh and the end-to-end
# tests. Needs root, iproute2 and python3; the window needs a display.
#
# Sourced; every function returns non-zero with the reason in NETNS_ERROR.
# What the functions start is recorded in NETNS_PIDS and the namespaces in
# NS_SRV/NS_APP; netns_cleanup ends and removes all of it (call it from a
# trap).
#
#   netns_check               whether this machine can connect for real here:
#                             root, iproute2 and a TUN device
#   netns_up TAG              two namespaces "tavrin-srv-TAG"/"tavrin-app-TAG"
#                             (10.99.0.1 and 10.99.0.2 on the veth), waits
#                             until both ends report carrier
#   netns_wait_carrier NS...  waits until the veth in each namespace has carrier
#   netns_data DEMO OUT       the demo data with the DE server at 10.99.0.1
#   netns_backend BIN DATA DIR  the backend and its DE server in NS_SRV; sets API
#   netns_program BIN DIR [ARGS...]  the program in NS_APP on a real TUN device,
#                             with inspection into DIR/inspect, reaching the
#                             backend through a relay on NS_APP's loopback
#                             (RELAY_API); sets APP_PID
#   netns_window              waits for the program's window; sets APP_WIN
#   netns_inspect             asks the running program for DIR/inspect/page.json
#                             and system.json and waits for both
#   netns_page EXPR           a field of page.json (a Python expression over `p`)
#   netns_wait_page COND SECS inspects until COND (Python over `p`) holds
#   netns_press_power         clicks the page's power button
#   netns_kill_web_process LOG kills the page's web process, as a crash or the
#                             out-of-memory killer would, and waits for the
#                             program to start a new one and for its log LOG
#                             to say that the page is shown again
#   netns_cleanup             ends everything above and removes the namespaces

NETNS_PIDS=()
NS_SRV= NS_APP= NETNS_ERROR= API= RELAY_API= APP_PID= APP_WIN= NETNS_INSPECT= NETNS_WEB=
NETNS_SERVER=10.99.0.1 NETNS_CLIENT=10.99.0.2
# Debian's python3, which scripts/install-deps.sh installs, starts fastest
# (a version manager's shim in front of it can take seconds).
NETNS_PYTHON=$(command -v /usr/bin/python3 || command -v python3)

_netns_fail() { NETNS_ERROR=$*; return 1; }

# Runs `cmd` until it succeeds, every 50 ms for at most `secs` seconds; the
# bound is a failure.
netns_poll() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.05
  done
}

_netns_carrier() { ip -n "$1" -o link show type veth 2>/dev/null | grep -q 'state UP'; }

# Waits until the veth in each named namespace reports carrier. A program
# reading its namespace's interfaces once at start must not start before:
# the kernel reports a fresh veth's carrier a while after "link set up".
netns_wait_carrier() {
  local ns
  for ns; do netns_poll 10 _netns_carrier "$ns" || _netns_fail "the veth in $ns never reported carrier" || return; done
}

netns_check() {
  [ "$(id -u)" = 0 ] || _netns_fail "network namespaces need root" || return
  command -v ip >/dev/null || _netns_fail "no ip (iproute2)" || return
  [ -c /dev/net/tun ] && [ -r /dev/net/tun ] && [ -w /dev/net/tun ] || _netns_fail "no TUN device (/dev/net/tun)"
}

netns_up() {
  local tag=$1 vs=tvs$1 va=tva$1
  [ "$(id -u)" = 0 ] || _netns_fail "network namespaces need root" || return
  command -v ip >/dev/null || _netns_fail "no ip (iproute2)" || return
  ip netns add "tavrin-srv-$tag" 2>/dev/null || _netns_fail "cannot create a network namespace" || return
  NS_SRV=tavrin-srv-$tag
  ip netns add "tavrin-app-$tag" 2>/dev/null || _netns_fail "cannot create a second network namespace" || return
  NS_APP=tavrin-app-$tag
  { ip link add "$vs" netns "$NS_SRV" type veth peer name "$va" netns "$NS_APP" &&
    ip -n "$NS_SRV" addr add "$NETNS_SERVER/24" dev "$vs" && ip -n "$NS_APP" addr add "$NETNS_CLIENT/24" dev "$va" &&
    ip -n "$NS_SRV" link set lo up && ip -n "$NS_APP" link set lo up &&
    ip -n "$NS_SRV" link set "$vs" up && ip -n "$NS_APP" link set "$va" up &&
    ip -n "$NS_APP" route add default via "$NETNS_SERVER"; } || _netns_fail "cannot set up the veth pair" || return
  netns_wait_carrier "$NS_SRV" "$NS_APP"
}

netns_data() {
  "$NETNS_PYTHON" - "$1" "$2" "$NETNS_SERVER" <<'PY' || _netns_fail "cannot write the backend's data"
import json, sys
d = json.load(open(sys.argv[1]))
for s in d["servers"]:
    if s["id"] == "de-1":
        s["endpoint"], s["listen"] = sys.argv[3] + ":51820", "0.0.0.0:51820"
json.dump(d, open(sys.argv[2], "w"))
PY
}

_netns_api() { API=$(head -n 1 "$1" 2>/dev/null) && [ -n "$API" ]; }

netns_backend() {
  local bin=$1 data=$2 dir=$3
  ip netns exec "$NS_SRV" "$bin" --listen "$NETNS_SERVER:0" --data "$data" --vpn de-1 \
    >"$dir/backend.out" 2>"$dir/backend.log" &
  NETNS_PIDS+=($!)
  netns_poll 20 _netns_api "$dir/backend.out" || _netns_fail "the backend did not start (see $dir/backend.log)"
}

# A TCP relay from the program's namespace's own loopback to the backend:
# the program sends its session token over plain http only to this
# computer, and the backend speaks plain http.
_NETNS_RELAY='
import socket, sys, threading
upstream = (sys.argv[1], int(sys.argv[2]))
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(64)
print("http://127.0.0.1:%d" % listener.getsockname()[1], flush=True)
def pump(src, dst):
    try:
        while data := src.recv(65536):
            dst.sendall(data)
    except OSError:
        pass
    try:
        dst.shutdown(socket.SHUT_WR)
    except OSError:
        pass
def serve(client):
    try:
        server = socket.create_connection(upstream)
    except OSError:
        client.close()
        return
    back = threading.Thread(target=pump, args=(server, client), daemon=True)
    back.start()
    pump(client, server)
    back.join()
    client.close()
    server.close()
while True:
    threading.Thread(target=serve, args=(listener.accept()[0],), daemon=True).start()
'
_netns_relay_url() { RELAY_API=$(head -n 1 "$1" 2>/dev/null) && [ -n "$RELAY_API" ]; }

netns_program() {
  local bin=$1 dir=$2 hostport
  shift 2
  NETNS_INSPECT=$dir/inspect
  rm -rf "$NETNS_INSPECT" && mkdir -p "$NETNS_INSPECT"
  hostport=${API#http://}
  ip netns exec "$NS_APP" "$NETNS_PYTHON" -c "$_NETNS_RELAY" "${hostport%:*}" "${hostport##*:}" \
    >"$dir/relay.out" 2>"$dir/relay.log" &
  NETNS_PIDS+=($!)
  netns_poll 20 _netns_relay_url "$dir/relay.out" || _netns_fail "the loopback relay did not start (see $dir/relay.log)" || return
  # WebKitGTK's sandbox and compositing do not work as root or without a GPU.
  ip netns exec "$NS_APP" env TAVRIN_SIM_TUN=1 TAVRIN_INSPECT_DIR="$NETNS_INSPECT" \
    WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
    "$bin" -api "$RELAY_API" "$@" >"$dir/program.out" 2>&1 &
  APP_PID=$!
  NETNS_PIDS+=($APP_PID)
}

netns_window() {
  command -v xdotool >/dev/null || _netns_fail "no xdotool" || return
  APP_WIN=$(timeout 60 xdotool search --sync --name '^Tavrin VPN$' 2>/dev/null | head -n 1)
  [ -n "$APP_WIN" ] || _netns_fail "the program's window did not appear"
}

_netns_inspected() { [ -s "$NETNS_INSPECT/page.json" ] && [ -s "$NETNS_INSPECT/system.json" ]; }

_netns_ready() { [ -s "$NETNS_INSPECT/ready" ]; }

netns_inspect() {
  # The signal ends a program that does not handle it yet.
  netns_poll 60 _netns_ready || _netns_fail "the program never became ready for inspection" || return
  rm -f "$NETNS_INSPECT/page.json" "$NETNS_INSPECT/system.json"
  kill -USR1 "$APP_PID" 2>/dev/null || _netns_fail "the program is not running" || return
  netns_poll 10 _netns_inspected || _netns_fail "the program did not answer the inspection"
}

# Prints a field of the last inspection: `p` is page.json, `s` system.json.
netns_page() {
  "$NETNS_PYTHON" - "$NETNS_INSPECT" "$1" <<'PY'
import json, sys
d = sys.argv[1]
p = json.load(open(d + "/page.json"))
s = json.load(open(d + "/system.json"))
v = eval(sys.argv[2], {"p": p, "s": s, "json": json})
print(json.dumps(v) if isinstance(v, (dict, list)) else v)
PY
}

_netns_page_holds() { netns_inspect && [ "$(netns_page "bool($1)")" = True ]; }

netns_wait_page() { netns_poll "$2" _netns_page_holds "$1" || _netns_fail "the page never showed: $1"; }

netns_press_power() {
  netns_inspect || return
  local x y
  x=$(netns_page 'p["power"]["x"]') y=$(netns_page 'p["power"]["y"]')
  xdotool mousemove --window "$APP_WIN" "$x" "$y" click 1 || _netns_fail "cannot click the power button"
}

# Sets NETNS_WEB to the process that shows the page, as the program's window
# says in page.json (its web extension tells it), not just any web process
# the program started; and makes sure it is one of the program's own.
_netns_web_process() {
  NETNS_WEB=
  netns_inspect || return
  NETNS_WEB=$(netns_page 'p.get("webProcess", "") if p else ""') || return
  [ -n "$NETNS_WEB" ] ||
    _netns_fail "page.json names no web process: the window did not learn which process shows its page" || return
  [ "$(ps -o ppid= -p "$NETNS_WEB" | tr -d ' ')" = "$APP_PID" ] ||
    _netns_fail "the page's web process $NETNS_WEB is not the program's" || return
}

_netns_new_web_process() { _netns_web_process && [ "$NETNS_WEB" != "$1" ]; }

_netns_shown_again() { [ "$(grep -c "the page is shown again" "$1" 2>/dev/null)" -gt "$2" ]; }

netns_kill_web_process() {
  local log=$1 web0 before
  _netns_web_process || return
  web0=$NETNS_WEB
  before=$(grep -c "the page is shown again" "$log" 2>/dev/null)
  kill -KILL "$web0" || _netns_fail "cannot kill the web process $web0" || return
  netns_poll 30 _netns_shown_again "$log" "${before:-0}" ||
    _netns_fail "the log never said the page is shown again after its process $web0 was killed" || return
  netns_poll 30 _netns_new_web_process "$web0" ||
    _netns_fail "no new web process shows the page after $web0 was killed (${NETNS_ERROR:-it is still $NETNS_WEB})"
}

# Safe under `set -e`: nothing here stops it half-way.
netns_cleanup() {
  local p
  for p in "${NETNS_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${NETNS_PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  NETNS_PIDS=()
  if [ -n "$NS_APP" ]; then ip netns del "$NS_APP" 2>/dev/null || true; fi
  if [ -n "$NS_SRV" ]; then ip netns del "$NS_SRV" 2>/dev/null || true; fi
  NS_APP= NS_SRV=
}
