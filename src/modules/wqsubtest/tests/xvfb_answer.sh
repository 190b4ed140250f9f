#!/bin/bash
# Runs the demo screen in a real X window on a private Xvfb, takes a
# screenshot, answers with the keys Up and Return and checks the result line.
# Usage: xvfb_answer.sh DEMO_PROGRAM SCREENSHOT.png
set -euo pipefail

demo=$1
shot=$2
work=$(mktemp -d /tmp/wqsubtest_xvfb.XXXXXX)
xvfb_pid=""
demo_pid=""
cleanup() {
  if [ -n "$demo_pid" ]; then kill "$demo_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [ -f "$work/err" ]; then tail -n 40 "$work/err" >&2; fi
  exit 1
}

# shellcheck source-path=SCRIPTDIR source=../../../../platform/testing/scenario_helpers.sh
source "$(dirname "$0")/../../../../platform/testing/scenario_helpers.sh"

mkdir -p "$work/root/usr/local/fonts"
ln -s /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$work/root/usr/local/fonts/default.ttf"

start_xvfb "$work" || fail "Xvfb did not start"

BOARD_ROOT="$work/root" SDL_VIDEODRIVER=x11 timeout 90 "$demo" 2>"$work/err" &
demo_pid=$!

frames() { grep -c '^\*\*\* \[' "$work/err" 2>/dev/null || true; }
window_up() {
  kill -0 "$demo_pid" 2>/dev/null || fail "demo ended early"
  grep -q '^Running on 1920x1080$' "$work/err" && [ "$(frames)" -ge 5 ]
}
# A software-rendered first frame can take many seconds on a loaded machine.
wait_for 600 window_up || fail "no window with frames"
grep -q '\[ERROR\]' "$work/err" && fail "window or renderer failed"

timeout 20 import -window root "$shot" || fail "screenshot failed"
timeout 10 xdotool key Up || fail "xdotool failed"
wait_for 100 grep -q 'UP. nowCursor=0' "$work/err" || fail "Up was not seen"
timeout 10 xdotool key Return || fail "xdotool failed"

rc=0
wait "$demo_pid" || rc=$?
demo_pid=""
[ "$rc" -eq 0 ] || fail "demo exit status $rc"
[ "$(grep -c '^Result: ' "$work/err")" -eq 1 ] || fail "not exactly one result line"
grep -q '^Result: Success$' "$work/err" || fail "answer was not Yes"
echo "ok: answered Yes in a real window; screenshot $shot"
