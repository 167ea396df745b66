# Signs in to the demo backend through the program's window, as a user
# would: clicks into the code field, types the demo code once and presses
# Return. Call it once the page shows its first state (keys typed before are
# lost). A page that drops the typed code is a fault, so there is no second
# attempt: returns 1, with the reason on standard error, when the state file
# does not name the user within 30 seconds.
#   sign_in <window id> <state file>
sign_in() {
  local win=$1 state=$2
  xdotool windowfocus --sync "$win" >/dev/null 2>&1
  xdotool mousemove --window "$win" 210 439 click 1
  xdotool key ctrl+a
  xdotool type --delay 20 'tavr demo-2026'
  xdotool key Return
  for _ in $(seq 120); do
    grep -q '"user_name"' "$state" 2>/dev/null && return 0
    sleep 0.25
  done
  echo "sign_in: the page did not sign in with the code typed once" >&2
  return 1
}
