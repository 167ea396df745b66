#!/usr/bin/env bash
# End to end with a real connection: the real program under a virtual display
# in one network namespace, the demo backend and its DE server's VPN side in
# another. Signs in and presses the power button through the page; the
# status goes "waiting" then "on" after a real handshake, a ping to the
# server's tunnel address crosses the TUN device, the page's byte counters
# move and the simulated filtering engine holds the kill switch. While
# connected, the page's web process is killed (the page comes back "on", the
# tunnel stays up) and the namespace's default route moves to a second link
# as the first goes down (the status stays or returns "on", a ping crosses
# the tunnel), with no user action. Pressing the button again, on the page
# shown again, leaves no route, address, DNS server or filter behind, in the
# simulated Windows or in the namespace's kernel.
#   program_netns_test.sh <tavrin> <tavrin-backend> <demo data> <artifacts dir>
set -uo pipefail
program=$1 backend=$2 demo=$3 artifacts=$4
here=$(dirname "$0")

skip() { echo "SKIPPED: $*"; exit 0; }
[ "$(id -u)" = 0 ] || skip "network namespaces need root"
for tool in ip Xvfb xdotool python3 ping; do command -v $tool >/dev/null || skip "no $tool"; done
[ -c /dev/net/tun ] || skip "no /dev/net/tun"

. "$here/../../scripts/lib/netns.sh"
. "$here/../../scripts/lib/xvfb.sh"
. "$here/../../scripts/lib/sign_in.sh"

work=$(mktemp -d)
XVFB_PID=
cleanup() {
  netns_cleanup
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
step() { echo "[${SECONDS}s] $*"; }
fail() {
  echo "FAILED: $*"
  [ -n "$NETNS_ERROR" ] && echo "  ($NETNS_ERROR)"
  mkdir -p "$artifacts"
  [ -n "${DISPLAY:-}" ] && import -display "$DISPLAY" -window root "$artifacts/netns-failure.png" 2>/dev/null
  for f in inspect/page.json inspect/system.json "sim/Users/$(id -un)/AppData/Local/Tavrin/tavrin.log" program.out backend.log; do
    [ -f "$work/$f" ] && { echo "  --- $f"; sed 's/^/  /' "$work/$f" | tail -n 60; }
  done
  exit 1
}
# The TUN device's packet counters in the program's namespace: "tx" what the
# kernel routed into the device, "rx" what the program wrote back.
tun_count() { ip netns exec "$NS_APP" cat "/sys/class/net/Tavrin/statistics/$1" 2>/dev/null || echo 0; }
# The namespace's own addresses and IPv4 routes, without flags that change by themselves.
kernel_view() { ip -n "$NS_APP" -o addr show | awk '{print $2, $4}'; ip -n "$NS_APP" -4 route show table all | sort; }
tunnel_routed() { ip -n "$NS_APP" route show | grep -q '^0\.0\.0\.0/1 dev Tavrin'; }
kernel_as_before() { [ "$(kernel_view)" = "$(cat "$work/kernel.before")" ]; }
resolv_as_before() { [ "$(cat "$TAVRIN_SIM_RESOLV_CONF")" = "nameserver 192.0.2.53" ]; }
# What the simulated Windows holds of the network and the filtering engine,
# (in no particular order: taking a link down and up again may reorder them).
sim_view() { netns_page 'json.dumps({k: sorted(v, key=lambda e: json.dumps(e, sort_keys=True)) if isinstance(v, list) else v for k, v in s.items()}, sort_keys=True)'; }
sim_as_before() { netns_inspect && [ "$(sim_view)" = "$(cat "$work/sim.before")" ]; }

netns_up "$$" || skip "$NETNS_ERROR"
# A second way out, worth less while the first is there.
va2=tvb$$ vs2=tvc$$
{ ip link add "$vs2" netns "$NS_SRV" type veth peer name "$va2" netns "$NS_APP" &&
  ip -n "$NS_SRV" addr add 10.98.0.1/24 dev "$vs2" && ip -n "$NS_APP" addr add 10.98.0.2/24 dev "$va2" &&
  ip -n "$NS_SRV" link set "$vs2" up && ip -n "$NS_APP" link set "$va2" up &&
  ip -n "$NS_APP" route add default via 10.98.0.1 metric 200; } || fail "cannot set up the second link"
netns_data "$demo" "$work/data.json" || fail "data"
netns_backend "$backend" "$work/data.json" "$work" || fail "backend"
start_xvfb "$work" 1024x900x24 || skip "Xvfb did not start"

# The data folder is the simulated user's own, under the sim root.
export TAVRIN_SIM_ROOT=$work/sim ProgramFiles=$work/programs
export TAVRIN_SIM_RESOLV_CONF=$work/resolv.conf
printf 'nameserver 192.0.2.53\n' >"$TAVRIN_SIM_RESOLV_CONF"
step "started the backend and Xvfb"
netns_program "$program" "$work" || fail "program"
netns_window || fail "window"

# Types only once the page shows its first state, so that no key is lost.
netns_wait_page 'p is not None and p["status"] is not None' 60 || fail "the page never showed a state"
sign_in "$APP_WIN" "$work/sim/Users/$(id -un)/AppData/Local/Tavrin/state.json" || fail "sign-in through the page did not reach the state file"
netns_wait_page 'p["loggedIn"] and p["selected"] == "DE" and not p["power"]["disabled"]' 30 ||
  fail "the page did not offer Germany to connect to"
[ "$(netns_page 'p["killSwitch"]')" = True ] || fail "the kill switch is not on by default"

# Connect, after noting what the machine looked like before.
netns_inspect && sim_view >"$work/sim.before" && [ -s "$work/sim.before" ] && kernel_view >"$work/kernel.before" || fail "inspection"
step "signed in"
netns_press_power || fail "power button"
netns_wait_page 'p["status"] == "on"' 30 || fail "the status never reached on"
seen=$(netns_page '",".join(p["seen"])')
[[ ",$seen," == *,waiting,on,* ]] || fail "the page did not show waiting before on (it showed $seen)"
# The simulated stack reaches the namespace's kernel a moment later.
netns_poll 10 grep -q 'nameserver 1\.1\.1\.1' "$TAVRIN_SIM_RESOLV_CONF" || fail "the namespace's resolver list does not name the tunnel's DNS"
netns_poll 10 tunnel_routed || fail "no tunnel route in the namespace's kernel"
[ "$(netns_page 'len(s["filters"]) >= 10 and s["providers"] == 1 and s["sublayers"] == 1')" = True ] ||
  fail "the simulated filtering engine does not hold the kill switch"
[ "$(netns_page 'any(d["alias"] == "Tavrin" and "1.1.1.1" in d["servers"] for d in s["dns"])')" = True ] ||
  fail "the adapter has no DNS servers in the simulated stack"

step "on"
# Traffic crosses the tunnel, and the page counts it.
rx0=$(netns_page 'p["rx"]') tx0=$(netns_page 'p["tx"]') in0=$(tun_count tx_packets) out0=$(tun_count rx_packets)
ip netns exec "$NS_APP" ping -c 3 -i 0.2 -W 2 10.8.0.1 >"$work/ping.out" 2>&1 || { cat "$work/ping.out"; fail "no answers from 10.8.0.1"; }
[ $(($(tun_count tx_packets) - in0)) -ge 3 ] || fail "the pings did not go into the TUN device"
[ $(($(tun_count rx_packets) - out0)) -ge 3 ] || fail "the answers did not come out of the tunnel"
netns_wait_page "p['rx'] > $rx0 and p['tx'] > $tx0 and p['rxText'] != '0 B'" 15 || fail "the page's byte counters did not move"

step "counters moved"
# Three pings counted both ways on the TUN device; no retries.
pings_cross() {
  local in0 out0
  in0=$(tun_count tx_packets) out0=$(tun_count rx_packets)
  ip netns exec "$NS_APP" ping -c 3 -i 0.2 -W 2 10.8.0.1 >"$work/ping.out" 2>&1 || { cat "$work/ping.out"; return 1; }
  [ $(($(tun_count tx_packets) - in0)) -ge 3 ] && [ $(($(tun_count rx_packets) - out0)) -ge 3 ]
}

# The page's web process dies while connected: a new one shows the page
# again, "on", and the tunnel never noticed.
netns_kill_web_process "$work/sim/Users/$(id -un)/AppData/Local/Tavrin/tavrin.log" ||
  fail "the page's web process was not replaced: $NETNS_ERROR"
netns_wait_page 'p is not None and p["loggedIn"] and p["status"] == "on" and p["selected"] == "DE"' 30 ||
  fail "the page shown again does not show the connection on"
pings_cross || fail "no ping through the tunnel after the page's process died"
step "the page came back"

# The default route moves to the second link as the first goes down: the
# device's socket follows by itself and the tunnel carries traffic again.
va1=tva$$  # the first link's end here (netns_up)
ip -n "$NS_APP" link set "$va1" down || fail "cannot take the first link down"
ip -n "$NS_APP" route show default | grep -q "via $NETNS_SERVER" && fail "the first default route outlived its link"
# The device's socket is pinned anew a moment after the change; the first
# answer through the tunnel says it has been.
ping_once() { ip netns exec "$NS_APP" ping -c 1 -W 1 10.8.0.1 >/dev/null 2>&1; }
netns_poll 15 ping_once || fail "no ping crossed the tunnel within 15 s after the default route moved to the second link"
pings_cross || fail "pings were lost through the tunnel over the second link"
netns_wait_page 'p["status"] == "on"' 10 || fail "the status did not stay or return on after the route moved"
# The first link comes back as it was, so that disconnecting can be compared
# with the machine before connecting.
first_link_up() { ip -n "$NS_APP" -o link show "$va1" 2>/dev/null | grep -q 'state UP'; }
ip -n "$NS_APP" link set "$va1" up && netns_poll 10 first_link_up &&
  ip -n "$NS_APP" route add default via "$NETNS_SERVER" || fail "cannot bring the first link back"
step "the route moved"

# Disconnect on the page shown again: nothing stays behind.
netns_press_power || fail "power button"
netns_wait_page 'p["status"] == "off"' 30 || fail "the status never returned to off"
# The engine's filters, the adapter, its addresses, routes and DNS servers
# are gone from the simulated Windows, and from the namespace's kernel.
netns_poll 10 sim_as_before ||
  fail "the simulated Windows kept filters, addresses, routes or DNS servers of the tunnel"
netns_poll 10 kernel_as_before || { diff <(cat "$work/kernel.before") <(kernel_view); fail "the namespace's kernel kept tunnel routes or addresses"; }
netns_poll 10 resolv_as_before ||
  fail "the namespace's resolver list was not given back"

step "disconnected"
kill -TERM "$APP_PID"
wait "$APP_PID"
code=$?
[ $code -eq 0 ] || fail "exit code $code"
echo "PASSED: connected through the page (waiting, on), pinged through the tunnel, disconnected cleanly"
