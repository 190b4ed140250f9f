#!/bin/bash
# The switch-board test in a real X window on a private Xvfb, answered with
# keys as an operator would: interrupt (XF86Launch6), reset (XF86Launch7),
# then Up and Return for "all LEDs light". Keeps a screenshot of the LED
# question.
# Usage: board_xvfb.sh PROGRAM BOARDTOOL SCREENSHOT.png
set -euo pipefail

program=$1
boardtool=$2  # used by the sourced helpers
shot=$3
# shellcheck source-path=SCRIPTDIR source=board_script_lib.sh
source "$(dirname "$0")/board_script_lib.sh"

make_board_root

start_xvfb "$work" || fail "Xvfb did not start"

start_program SDL_VIDEODRIVER=x11 "$program"

frames() { grep -c '^\*\*\* \[' "$work/err" 2>/dev/null || true; }
frames_reach() { [ "$(frames)" -ge "$1" ]; }
window_up() {
  running || fail "the program ended early"
  in_err '^Running on 1920x1080$' && [ "$(frames)" -ge 5 ]
}
# A software-rendered first frame can take many seconds on a loaded machine.
wait_for 600 window_up || fail "no window with frames"
! in_err '\[ERROR\]' || fail "window or renderer failed"
[ "$(tool_lines glowcheck 'start$')" -eq 1 ] || fail "glowcheck not started"

press() { timeout 10 xdotool key "$1" || fail "xdotool failed on $1"; }
press XF86Launch6
press XF86Launch7
# Both keys passed: the operator may now answer.
wait_for 300 in_err '^\*\*\* =>$' || fail "the keys did not pass"
# Drawn after the cursor came on: the LED question is on screen.
before=$(frames)
wait_for 300 frames_reach $((before + 3)) || fail "no frames after the keys"
timeout 20 import -window root "$shot" || fail "screenshot failed"

press Up
wait_for 100 in_err 'UP. nowCursor=0' || fail "Up was not seen"
press Return
wait_program
[ "$status" -eq 0 ] || fail "exit status $status"
[ "$(count_in err '^Result: ')" -eq 1 ] || fail "not exactly one result line"
in_err '^Result: Success$' || fail "the answer was not Yes"
[ "$(tool_lines glowcheck 'got SIGINT')" -eq 1 ] || fail "glowcheck not stopped"
expect_tools_ended
echo "ok: switch board answered in a real window; screenshot $shot"
