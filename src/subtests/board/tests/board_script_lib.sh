# shellcheck shell=bash disable=SC2034  # variables shared with the sourcing script
# Shared by the board programs' scenario scripts (sourced): a BOARD_ROOT tree
# with the fake board tools and a font, the program started in the
# background, bounded waits, and checks on the tools it ran.
# Needs: $boardtool (the fake tools' program).

# shellcheck source-path=SCRIPTDIR source=../../../../platform/testing/scenario_helpers.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../../platform/testing/scenario_helpers.sh"

work=$(mktemp -d /tmp/board_program.XXXXXX)
root="$work/root"
prog_pid=""
status=0       # exit status, set by wait_program
xvfb_pid=""    # set by start_xvfb
extra_pids=()  # helpers to stop at the end

board_cleanup() {
  if [ -n "$prog_pid" ]; then kill -KILL "$prog_pid" 2>/dev/null || true; wait "$prog_pid" 2>/dev/null || true; fi
  local pid
  for pid in "${extra_pids[@]}" $xvfb_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  # A fake tool the program left behind.
  for pid in $(tool_pids); do
    if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$boardtool")" ]; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap board_cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  local f
  for f in err out "root/var/log/boardtools.log"; do
    if [ -f "$work/$f" ]; then echo "--- $f" >&2; tail -n 30 "$work/$f" >&2; fi
  done
  exit 1
}


# The tree below `root_dir` (default $root): fake tools and a font.
make_board_root() {
  local dir=${1:-$root}
  mkdir -p "$dir/usr/local/bin" "$dir/usr/bin" "$dir/usr/local/fonts" "$dir/etc/boardtools"
  ln -s /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$dir/usr/local/fonts/default.ttf"
  local tool
  for tool in usr/local/bin/ttygate usr/local/bin/glowcheck usr/local/bin/soundcheck usr/bin/mmcprobe; do
    ln -s "$boardtool" "$dir/$tool"
  done
}

# Starts the program under BOARD_ROOT=$root with the environment words given
# before it (VAR=value ...); SIGINT reaches it although this shell is not
# interactive.
start_program() {
  BOARD_ROOT="$root" env --default-signal=INT,QUIT "$@" >"$work/out" 2>"$work/err" &
  prog_pid=$!
}

running() { kill -0 "$prog_pid" 2>/dev/null; }
in_err() { grep -q -- "$1" "$work/err"; }
count_in() { grep -c -- "$2" "$work/$1" || true; }

# Waits for the program to end; its exit status goes to $status.
wait_program() {
  wait_for 600 bash -c "! kill -0 $prog_pid 2>/dev/null" || fail "the program did not end"
  status=0
  wait "$prog_pid" || status=$?
  prog_pid=""
}

tool_log() { cat "$root/var/log/boardtools.log" 2>/dev/null || true; }
tool_pids() { tool_log | sed -n 's/^[a-z]*\[\([0-9]*\)\] start.*/\1/p'; }
# Log lines of tool $1 that contain $2.
tool_lines() { tool_log | grep -c -- "^$1\[[0-9]*\] .*$2" || true; }

# Every tool the program started has ended, and none of them still runs.
expect_tools_ended() {
  local pid
  for pid in $(tool_pids); do
    tool_log | grep -q "\[$pid\] end$" || fail "tool $pid did not end"
    if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$boardtool")" ]; then
      fail "tool $pid still runs"
    fi
  done
}
