#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private virtual display, ended
# together with the command. Wine's server and desktop are waited for before
# the display goes, so no Wine process outlives the display it bound to.
set -u
. "$(dirname "$0")/../../scripts/lib/xvfb.sh"
dir=$(mktemp -d)
XVFB_PID=
done_() {
  command -v wineserver >/dev/null && wineserver -w 2>/dev/null
  [ -n "$XVFB_PID" ] && { kill "$XVFB_PID" 2>/dev/null; wait "$XVFB_PID" 2>/dev/null; }
  rm -rf "$dir"
}
trap done_ EXIT
start_xvfb "$dir" || { echo "Xvfb did not start" >&2; exit 1; }
"$@"
