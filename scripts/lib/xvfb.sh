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

# Starts openbox on the display in DISPLAY, with its own configuration and
# cache folders under the work dir, and returns once it manages the screen
# (it has set _NET_SUPPORTING_WM_CHECK on the root window), within 30
# seconds. Sets WM_PID; the caller ends it. Returns 1 when openbox is missing
# or did not come up.
#   start_wm <work dir>
start_wm() {
  local dir=$1/openbox end=$((SECONDS + 30))
  command -v openbox >/dev/null || return 1
  mkdir -p "$dir/config" "$dir/cache" || return 1
  XDG_CONFIG_HOME=$dir/config XDG_CACHE_HOME=$dir/cache openbox --sm-disable >"$dir/out" 2>&1 &
  WM_PID=$!
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    if ((SECONDS >= end)) || ! kill -0 "$WM_PID" 2>/dev/null; then
      kill "$WM_PID" 2>/dev/null
      return 1
    fi
    sleep 0.05
  done
}
