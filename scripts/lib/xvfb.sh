# Starts a virtual display on a free number and exports DISPLAY.
# Xvfb picks the number itself (-displayfd) and writes it once it accepts
# connections, so there is no guessing and no polling. Sets XVFB_PID; the
# caller ends it. Returns 1 when Xvfb is missing or did not come up.
#   start_xvfb <work dir> [WxHxD]
start_xvfb() {
  local dir=$1 screen=${2:-1280x900x24} fifo number
  command -v Xvfb >/dev/null || return 1
  fifo=$dir/xvfb-display.$$
  rm -f "$fifo" && mkfifo "$fifo" || return 1
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  XVFB_PID=$!
  read -r -t 30 number <"$fifo"
  rm -f "$fifo"
  [ -n "$number" ] || { kill "$XVFB_PID" 2>/dev/null; return 1; }
  export DISPLAY=:$number
}
