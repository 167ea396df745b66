# Signs in to the demo backend through the program's window, as a user
# would: clicks into the code field and types the demo code until the page
# has loaded and taken it (the field keeps at most twelve letters and
# digits, so what is there is selected first; input can lag far behind on a
# loaded machine). Returns 1 when the state file never names the user.
#   sign_in <window id> <state file>
sign_in() {
  local win=$1 state=$2
  for _ in $(seq 4); do
    xdotool windowfocus --sync "$win" >/dev/null 2>&1
    xdotool mousemove --window "$win" 210 439 click 1
    xdotool key ctrl+a
    xdotool type --delay 20 'tavr demo-2026'
    xdotool key Return
    for _ in $(seq 80); do
      grep -q '"user_name"' "$state" 2>/dev/null && return 0
      sleep 0.25
    done
  done
  return 1
}
