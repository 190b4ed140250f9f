#!/bin/bash
# Runs linekit_buttons in a real X window on a private Xvfb and presses the
# five board keys in order with xdotool; the test must log
# "Result: Success" on standard error by itself and exit 0.
# Usage: xvfb_keys.sh LINEKIT_BUTTONS
set -euo pipefail

program=$1
# shellcheck source-path=SCRIPTDIR source=../../../../platform/testing/scenario_helpers.sh
source "$(dirname "$0")/../../../../platform/testing/scenario_helpers.sh"

work=$(mktemp -d /tmp/keytest_xvfb.XXXXXX)
xvfb_pid=""
test_pid=""
stop_all() {
  local pid
  for pid in $test_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop_all EXIT
fail() {
  echo "FAIL: $*" >&2
  [ ! -f "$work/err" ] || tail -n 40 "$work/err" >&2
  exit 1
}

mkdir -p "$work/root/usr/local/fonts"
ln -s /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$work/root/usr/local/fonts/default.ttf"
start_xvfb "$work" || fail "Xvfb did not start"

BOARD_ROOT="$work/root" SDL_VIDEODRIVER=x11 timeout 120 "$program" 2>"$work/err" &
test_pid=$!

# A key that is not a board key changes nothing; it shows when the window
# takes keys.
takes_keys() {
  kill -0 "$test_pid" 2>/dev/null || fail "the test ended early"
  timeout 10 xdotool key a >/dev/null 2>&1 || true
  grep -q '\[4\] UP$' "$work/err"
}
wait_for 600 takes_keys || fail "the window never took a key"
! grep -q '\[ERROR\]' "$work/err" || fail "start-up failed"

timeout 20 xdotool key XF86PowerOff XF86Tools XF86Launch5 XF86Launch6 XF86Launch7 || fail "xdotool failed"

rc=0
wait "$test_pid" || rc=$?
test_pid=""
[ "$rc" -eq 0 ] || fail "exit status $rc"
for scancode in 102 104 105 106 107; do
  grep -q "\[$scancode\] UP$" "$work/err" || fail "key $scancode not seen"
done
[ "$(grep -c '^Result: ' "$work/err")" -eq 1 ] || fail "not exactly one result line"
grep -q '^Result: Success$' "$work/err" || fail "the keys in order did not pass"
echo "ok: five board keys in order passed in a real window"
