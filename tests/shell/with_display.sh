#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private virtual display, ended
# together with the command.
set -u
. "$(dirname "$0")/../../scripts/lib/xvfb.sh"
dir=$(mktemp -d)
XVFB_PID=
trap '[ -n "$XVFB_PID" ] && { kill "$XVFB_PID" 2>/dev/null; wait "$XVFB_PID" 2>/dev/null; }; rm -rf "$dir"' EXIT
start_xvfb "$dir" || { echo "Xvfb did not start" >&2; exit 1; }
"$@"
