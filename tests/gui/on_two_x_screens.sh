#!/bin/sh
# Runs a GUI test on the real xcb platform against an Xvfb with two X
# screens (:n.0 1920 x 1080 and :n.1 1280 x 1024), as on a wall PC that
# drives the wall output as a screen of its own.
set -eu
command -v Xvfb >/dev/null || { echo "on_two_x_screens: Xvfb is not installed (scripts/setup installs it)" >&2; exit 1; }
n=120
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
runtime=$(mktemp -d)
Xvfb ":$n" -screen 0 1920x1080x24 -screen 1 1280x1024x24 -nolisten tcp >"$runtime/xvfb.log" 2>&1 &
xvfb_pid=$!
cleanup() { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -rf "$runtime"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
# The display is ours only while our server runs.
[ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$xvfb_pid" 2>/dev/null || { cat "$runtime/xvfb.log" >&2; echo "on_two_x_screens: Xvfb did not start" >&2; exit 1; }
chmod 700 "$runtime"
DISPLAY=":$n" XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=xcb "$@"
