#!/bin/bash
# linekit_soak as a whole program, with a real stress-ng:
#  1. in a real X window on a private Xvfb: the first frame starts the 50-s
#     load, the power key (XF86PowerOff) replaces it by the two-week load, a
#     screenshot of the status page is kept, Escape ends the test with one
#     "Result: Failed", exit status 0 and no stress-ng left;
#  2. start-up without the font: "Result: Failed", exit status 1, no load;
#  3. killed outright while loading: its stress-ng ends with it.
# Usage: soak_xvfb.sh LINEKIT_SOAK SCREENSHOT.png
set -euo pipefail

soak=$1
shot=$2
# shellcheck source-path=SCRIPTDIR source=../../../../../platform/testing/scenario_helpers.sh
source "$(dirname "$0")/../../../../../platform/testing/scenario_helpers.sh"

work=$(mktemp -d /tmp/linekit_soak.XXXXXX)
xvfb_pid=""
soak_pid=""
cleanup() {
  if [ -n "$soak_pid" ]; then kill -KILL "$soak_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in out err; do
    if [ -f "$work/$f" ]; then echo "--- $f" >&2; tail -n 40 "$work/$f" >&2; fi
  done
  exit 1
}

root=$work/root
mkdir -p "$root/usr/local/fonts" "$root/usr/bin"
ln -s /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$root/usr/local/fonts/default.ttf"
# A copy of its own, so that its processes are told apart from any other.
[ -x /usr/bin/stress-ng ] || fail "stress-ng is not installed (scripts/install-deps.sh)"
cp /usr/bin/stress-ng "$root/usr/bin/stress-ng"
hog=$root/usr/bin/stress-ng
# Board figures for the status page.
mkdir -p "$root/proc" "$root/sys/devices/system/cpu" "$root/sys/class/thermal/thermal_zone0" \
  "$root/sys/kernel/debug/mali"
echo 0-3 >"$root/sys/devices/system/cpu/present"
echo 47 >"$root/sys/class/thermal/thermal_zone0/temp"
echo 63 >"$root/sys/kernel/debug/mali/utilization_gp_pp"
for cpu in 0 1 2 3; do
  mkdir -p "$root/sys/devices/system/cpu/cpu$cpu/cpufreq"
  echo 1200000 >"$root/sys/devices/system/cpu/cpu$cpu/cpufreq/cpuinfo_cur_freq"
done
cp /proc/stat "$root/proc/stat"

# Command lines of the running loads, one a line.
loads() {
  local exe
  find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$hog" 2>/dev/null | while read -r exe; do
    { tr '\0' ' ' <"${exe%/exe}/cmdline"; } 2>/dev/null && echo
  done
}
# True when a load with this timeout runs.
load_runs() { [[ "$(loads)" == *"--timeout $1 "* ]]; }
no_load() { [ -z "$(loads)" ]; }
alive() { kill -0 "$soak_pid" 2>/dev/null || fail "linekit_soak ended early"; }
# While linekit_soak runs: true when a load with this timeout runs.
running() { alive && load_runs "$1"; }
with_workers() { [ "$(loads | wc -l)" -ge 2 ]; }

export BOARD_ROOT=$root SDL_AUDIODRIVER=dummy

# --- 1. keys in a real window -------------------------------------------
start_xvfb "$work" || fail "Xvfb did not start"

SDL_VIDEODRIVER=x11 env --default-signal=INT,QUIT "$soak" >"$work/out" 2>"$work/err" &
soak_pid=$!

# The first frame starts the 50-s load. A software-rendered start-up under
# the sanitizers can take many seconds on a loaded machine.
wait_for 900 running 50s || fail "no 50-s load"
window=$(timeout 30 xdotool search --sync --name '^Aging Test$' | head -n 1) || fail "no window"
# Keys go to the window under the pointer (no window manager).
timeout 10 xdotool mousemove --window "$window" 100 100 || fail "xdotool failed"

timeout 10 xdotool key XF86PowerOff || fail "xdotool failed"
wait_for 600 running 1209600s || fail "the power key started no continuous load"
# Only the main stress-ng process keeps its command line; its workers rename theirs.
load_runs 50s && fail "the 50-s load still runs beside the continuous one"
wait_for 300 with_workers || fail "the continuous load has no workers"

# The status page on a black frame (every other frame is white), once the
# frame-time line has had its first second.
sleep 2
dark_frame() {
  alive
  timeout 20 import -window "$window" "$work/shot.png" || fail "screenshot failed"
  [ "$(convert "$work/shot.png" -format '%[fx:int(mean*1000)]' info:)" -lt 500 ]
}
wait_for 100 dark_frame || fail "no dark frame on screen"
cp "$work/shot.png" "$shot"

timeout 10 xdotool key Escape || fail "xdotool failed"
rc=0
wait "$soak_pid" || rc=$?
soak_pid=""
[ "$rc" -eq 0 ] || fail "exit status $rc after Escape"
# Killed workers may take a moment to leave /proc; a load left running stays.
wait_for 100 no_load || fail "stress-ng outlived the program: $(loads)"
[ "$(grep -c '^Result: ' "$work/out")" -eq 1 ] || fail "not exactly one result line"
grep -qx 'Result: Failed' "$work/out" || fail "no failure result"
grep -q '^298 main $' "$work/out" || fail "no key trace line"
grep -q '^info: running in 1280x720 mode$' "$work/err" || fail "not the default size"
kill "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=""

# --- 2. no font -----------------------------------------------------------
rm "$root/usr/local/fonts/default.ttf"
rc=0
SDL_VIDEODRIVER=offscreen timeout 120 "$soak" >"$work/out" 2>"$work/err" || rc=$?
[ "$rc" -eq 1 ] || fail "exit status $rc without a font"
[ "$(cat "$work/out")" = "Result: Failed" ] || fail "no single failure line without a font"
grep -q '^ERROR: failed opening font ' "$work/err" || fail "no font message"
no_load || fail "a load started although start-up failed"
ln -s /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$root/usr/local/fonts/default.ttf"

# --- 3. killed outright ---------------------------------------------------
SDL_VIDEODRIVER=offscreen "$soak" >"$work/out" 2>"$work/err" &
soak_pid=$!
wait_for 900 running 50s || fail "no 50-s load"
kill -KILL "$soak_pid"
wait "$soak_pid" 2>/dev/null || true
soak_pid=""
wait_for 100 no_load || fail "stress-ng outlived a killed program: $(loads)"

echo "ok: loads, power key, Escape, no font, kill; screenshot $shot"
