#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private virtual display (Xvfb, which
# picks a free number itself), ended together with the command.
set -u
dir=$(mktemp -d)
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
if ! read -r -t 60 number <"$dir/display"; then
  echo "Xvfb did not start" >&2
  exit 1
fi
DISPLAY=":$number" "$@"
