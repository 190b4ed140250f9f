#!/bin/bash
# Runs one board test program whole, without a window, against the fake
# board tools in a BOARD_ROOT tree, ends it as an operator or a launcher
# would, and checks its result line, exit status and the tools it ran.
# Usage: board_program.sh SCENARIO PROGRAM BOARDTOOL
set -euo pipefail

scenario=$1
program=$2
boardtool=$3  # used by the sourced helpers
# shellcheck source-path=SCRIPTDIR source=board_script_lib.sh
source "$(dirname "$0")/board_script_lib.sh"

make_board_root
sdl=(SDL_VIDEODRIVER=dummy)

# The loopback plug: a pty whose far end echoes what it gets. This machine's
# own /dev/ttyS0 is its console, so the link must be inside BOARD_ROOT.
plug_in() {
  local link="$root/dev/ttyS0"
  if [ -z "$root" ] || [ "$root" = "/" ]; then fail "BOARD_ROOT is not set"; fi
  case "$(realpath -m "$link")" in
    "$(realpath -m "$root")"/*) ;;
    *) fail "the plug link $link is not inside BOARD_ROOT" ;;
  esac
  mkdir -p "$root/dev"
  socat "PTY,link=$link,raw,echo=0" EXEC:cat 2>"$work/socat.err" &
  extra_pids+=($!)
  wait_for 300 test -e "$link" || fail "socat made no pty"
}

# The console was released, then given back, each tool run to its end.
expect_console_released_and_back() {
  [ "$(tool_log | sed 's/\[[0-9]*\]//' | tr '\n' '|')" = "ttygate start stop|ttygate end|ttygate start continue|ttygate end|" ] ||
    fail "ttygate not run as stop, then continue"
}

# The first frame has been drawn (the loop echoes its title each frame).
frame_drawn() { in_err "^\*\*\*[01] $1\$"; }

# Ends the program with SIGINT and checks what every program does then.
interrupt_and_check() {
  local quit_line=$1 results=$2
  kill -INT "$prog_pid"
  wait_program
  [ "$status" -eq 0 ] || fail "exit status $status"
  [ "$(count_in err "^$quit_line\$")" -eq 1 ] || fail "no quit line '$quit_line'"
  [ "$(count_in err '^Result: ')" -eq "$results" ] || fail "expected $results result lines on standard error"
  if [ "$results" -eq 1 ]; then in_err '^Result: Failed$' || fail "the interrupted test did not fail"; fi
  expect_tools_ended
}

case "$scenario" in
  serial)
    plug_in
    start_program "${sdl[@]}" "$program"
    # The cursor comes on once the worker has an outcome.
    wait_for 600 in_err '^\*\*\* =>$' || fail "no outcome shown"
    interrupt_and_check "uart test quit" 1
    expect_console_released_and_back
    ;;
  serial-early-quit)
    plug_in
    start_program "${sdl[@]}" "$program"
    wait_for 600 frame_drawn "UART Test" || fail "no frame"
    interrupt_and_check "uart test quit" 1
    expect_console_released_and_back
    ;;
  buttonpcb | earpcb)
    if [ "$scenario" = buttonpcb ]; then
      title="SW Board Test" tool=glowcheck args="" quit="sw_board test quit"
    else
      title="HP Board Test" tool=soundcheck args=" headphone-audio-out" quit="hp_board test quit"
    fi
    start_program "${sdl[@]}" "$program"
    wait_for 600 frame_drawn "$title" || fail "no frame"
    tool_started() { [ "$(tool_lines "$tool" "start$args\$")" -eq 1 ]; }
    wait_for 300 tool_started || fail "$tool not started once as '$tool$args'"
    interrupt_and_check "$quit" 1
    [ "$(tool_lines "$tool" "got SIGINT")" -eq 1 ] || fail "$tool not stopped with SIGINT"
    ;;
  refused)
    # Commands are split at spaces: the tool's path must not hold one.
    root="$work/with space"
    make_board_root "$root"
    start_program "${sdl[@]}" "$program"
    wait_program
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    in_err '^error: cannot run ' || fail "no error line"
    ! in_err 'subtest_loop' || fail "the screen was shown"
    [ -z "$(tool_log)" ] || fail "a tool ran"
    ;;
  cardpcb)
    echo "failed success hang" >"$root/etc/boardtools/mmcprobe.plan"
    start_program "${sdl[@]}" "$program"
    third_run() { [ "$(tool_lines mmcprobe 'start')" -eq 3 ]; }
    wait_for 600 third_run || fail "the tool was not run three times"
    wait_for 100 grep -q '^mmcprobe: running$' "$work/out" || fail "the third run's output was not echoed"
    interrupt_and_check "sd_board test quit" 0
    # Each run's lines echoed unchanged on standard output, in order; the
    # interrupted run's last "Result: Failed" came after the end and is not.
    [ "$(grep -c '^Result: ' "$work/out")" -eq 2 ] || fail "expected two result lines on standard output"
    [ "$(grep '^Result: ' "$work/out" | tr '\n' ' ')" = "Result: Failed Result: Success " ] ||
      fail "result lines out of order"
    [ "$(tool_lines mmcprobe 'start -d mmc0 -w 1 1k -i 700ms 1:1 1$')" -eq 3 ] || fail "wrong tool command"
    ;;
  *)
    fail "unknown scenario $scenario"
    ;;
esac
echo "ok: $scenario"
