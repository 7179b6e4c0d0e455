#!/bin/sh
# Runs a GUI test on the Wayland platform against a Weston compositor with
# two outputs (screen0 and screen1, 1024 x 768 side by side). Weston draws
# them as two windows of an Xvfb, which no one needs to look at.
set -eu
for tool in Xvfb weston; do
  command -v "$tool" >/dev/null || { echo "on_two_wayland_outputs: $tool is not installed (scripts/setup installs it)" >&2; exit 1; }
done
n=140
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
runtime=$(mktemp -d)
chmod 700 "$runtime"
weston_pid=""
Xvfb ":$n" -screen 0 2200x900x24 -nolisten tcp >"$runtime/xvfb.log" 2>&1 &
xvfb_pid=$!
cleanup() {
  for p in $weston_pid $xvfb_pid; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$runtime"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
# The display is ours only while our server runs.
[ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$xvfb_pid" 2>/dev/null || { cat "$runtime/xvfb.log" >&2; echo "on_two_wayland_outputs: Xvfb did not start" >&2; exit 1; }
DISPLAY=":$n" XDG_RUNTIME_DIR="$runtime" weston --backend=x11-backend.so --socket=wayland-test \
  --width=1024 --height=768 --output-count=2 --idle-time=0 >"$runtime/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do [ -e "$runtime/wayland-test" ] && break; sleep 0.1; done
[ -e "$runtime/wayland-test" ] && kill -0 "$weston_pid" 2>/dev/null || { cat "$runtime/weston.log" >&2; echo "on_two_wayland_outputs: Weston did not start" >&2; exit 1; }
env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=wayland-test QT_QPA_PLATFORM=wayland "$@"
