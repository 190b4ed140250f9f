#!/bin/bash
# The demo: statehub stand-in, beacond, arbiterd and three simulated lamps in
# two private network namespaces joined by a veth pair. Input states and
# control requests go in at the stand-in; what each lamp receives comes out
# as readable lines. Run as root. Nothing touches the machine's own network:
# every interface lives in the demo's namespaces, which are removed at the end
# (also on Ctrl-C).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT_DIR=$(pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "demo: run as root (it creates network namespaces)" >&2
  exit 1
fi

bash scripts/install-deps.sh

BUILD_DIR=${DEMO_BUILD_DIR:-build/demo}
echo "== building"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target statehub-standin beacond arbiterd lampsim
BIN="$ROOT_DIR/$BUILD_DIR"
STANDIN=$(find "$BIN/tools/statehub" -maxdepth 1 -name statehub-standin -type f)
BEACOND=$(find "$BIN/daemon/beacond" -maxdepth 1 -name beacond -type f)
ARBITERD=$(find "$BIN/daemon/arbiterd" -maxdepth 1 -name arbiterd -type f)
LAMPSIM=$(find "$BIN/tools/lampsim" -maxdepth 1 -name lampsim -type f)

ST="lampdemo-station-$$"
LM="lampdemo-lamps-$$"
WORK=$(mktemp -d /tmp/lampdemo.XXXXXX)
chmod 0700 "$WORK"
# Stopped in this order: beacond (with lamps still connected), arbiterd, the
# lamps, then statehub.
BEACOND_PID="" ARBITERD_PID="" LAMPS_PID="" HUB_PID=""

cleanup() {
  set +e
  trap - EXIT INT TERM
  echo "== stopping"
  # Daemons first, with SIGTERM, so they shut down in order.
  for pid in $BEACOND_PID $ARBITERD_PID $LAMPS_PID $HUB_PID; do
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  for d in beacond arbiterd; do
    [ -f "$WORK/$d.log" ] && grep -e 'terminat' -e 'stopped\.' "$WORK/$d.log" | sed 's/^/    /'
  done
  ip netns del "$ST" 2>/dev/null
  ip netns del "$LM" 2>/dev/null
  if [ -n "${KEEP_DEMO_LOGS:-}" ]; then
    echo "logs kept in $WORK"
  else
    rm -rf "$WORK"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

# Starts a program in a namespace; only ever called with '&', where the exec
# makes the background job's PID the program's own, so cleanup can signal it.
# Daemons also log through syslog with LOG_CONS; with no syslog daemon here
# that would reach the machine's console, so each runs in a private mount
# namespace where the console is /dev/null. Their lines still go to stderr.
spawn_in_ns() {
  local ns=$1; shift
  exec ip netns exec "$ns" unshare -m --propagation private \
    sh -c 'mount --bind /dev/null /dev/console && exec env --default-signal=INT,QUIT "$@"' sh "$@"
}

echo "== network: namespaces $ST (station) and $LM (lamps)"
ip netns add "$ST"
ip netns add "$LM"
in_ns "$ST" ip link set lo up
in_ns "$LM" ip link set lo up
ip -n "$ST" link add eth0 type veth peer name eth0 netns "$LM"
for ns in "$ST" "$LM"; do
  in_ns "$ns" sysctl -qw net.ipv6.conf.eth0.accept_dad=0
  in_ns "$ns" ip link set eth0 up
done
for a in 11 12 13; do
  in_ns "$LM" ip -6 addr add "fe80::$a/64" dev eth0 nodad
done

# The board's files, below a private root.
BOARD="$WORK/board"
mkdir -p "$BOARD/etc/lamp_firmware" "$BOARD/etc/beacond"
head -c 8292 /dev/urandom >"$BOARD/etc/lamp_firmware/firmware.bin"
# A made-up phrase for the demo only; the installer puts the real one here.
printf 'demo-phrase-not-real\n' >"$BOARD/etc/beacond/firmware_pass_phrase"
chmod 0600 "$BOARD/etc/beacond/firmware_pass_phrase"

echo "== statehub stand-in"
mkdir -p "$WORK/hub"
chmod 0700 "$WORK/hub"
spawn_in_ns "$ST" "$STANDIN" -n -i "$ROOT_DIR/tools/statehub/sample_installation.txtpb" \
  -l "$WORK/statehub.log" -f "$WORK/hub/ctl" &
HUB_PID=$!
for _ in $(seq 100); do [ -p "$WORK/hub/ctl/commands" ] && break; sleep 0.1; done
if [ ! -p "$WORK/hub/ctl/commands" ]; then
  echo "demo: the statehub stand-in did not start" >&2
  exit 1
fi
# Opening a FIFO for writing waits for its reader: bounded, so a peer that
# died ends the demo with an error instead of hanging it.
send_to() {  # send_to FIFO LINE
  [ -p "$1" ] && timeout 5 sh -c 'printf "%s\n" "$2" >"$1"' sh "$1" "$2" || {
    echo "demo: nobody reads $1" >&2
    exit 1
  }
}
hub() { send_to "$WORK/hub/ctl/commands" "$*"; }

# The lamps wait for the station's announce before they announce themselves.
echo "== three simulated lamps (1 and 2 plain, 3 a parent of wireless lamps, at old firmware)"
mkfifo -m 0600 "$WORK/lamps.cmd"
spawn_in_ns "$LM" "$LAMPSIM" --quiet-pings --commands "$WORK/lamps.cmd" \
  "lamp1:id=1,mac=02:00:00:00:00:01,lla=fe80::11,announce=0" \
  "lamp2:id=2,mac=02:00:00:00:00:02,lla=fe80::12,type=2,announce=0" \
  "lamp3:id=3,mac=02:00:00:00:00:03,lla=fe80::13,parent=1,version=1.3.9,announce=0" \
  >"$WORK/lamps.log" 2>&1 &
LAMPS_PID=$!
lamps() { send_to "$WORK/lamps.cmd" "$*"; }
for _ in $(seq 100); do [ "$(grep -c ' ready ' "$WORK/lamps.log" 2>/dev/null)" -ge 3 ] && break; sleep 0.1; done

echo "== beacond and arbiterd"
BOARD_ROOT="$BOARD" spawn_in_ns "$ST" "$BEACOND" -f 2>"$WORK/beacond.log" &
BEACOND_PID=$!
spawn_in_ns "$ST" "$ARBITERD" -f 2>"$WORK/arbiterd.log" &
ARBITERD_PID=$!

wait_for() {  # wait_for FILE PATTERN COUNT SECONDS
  local n
  for _ in $(seq $(($4 * 10))); do
    n=$(grep -c -- "$2" "$1" 2>/dev/null || true)
    [ "${n:-0}" -ge "$3" ] && return 0
    sleep 0.1
  done
  echo "demo: timed out waiting for '$2' in $(basename "$1")" >&2
  return 1
}

shown=0
show_lamps() {  # prints the lamp lines that arrived since the last call
  sleep "${1:-1}"
  local total
  total=$(wc -l <"$WORK/lamps.log")
  sed -n "$((shown + 1)),${total}p" "$WORK/lamps.log" | grep -v -e ' announce lla=' \
    | sed 's/^/    /' || true
  shown=$total
}

wait_for "$WORK/lamps.log" ' bound ' 3 30
echo "-- the lamps found beacond and bound:"
show_lamps 1

echo "== luminous states from statehub: lamp 1 green, lamp 2 amber, lamp 3 off"
hub "push NOTIFY_LAMP_LUMINOUS_STATE STATE_CHANGED 0 lamp_luminous_states { states { key: 1 value: 1 } states { key: 2 value: 2 } states { key: 3 value: 0 } }"
show_lamps 2

echo "== input states into arbiterd: door open (input 1) during an alarm (input 2)"
hub "push NOTIFY_INPUT_STATE STATE_CHANGED 0 input_state_list { states { key: 1 value: 1 } states { key: 2 value: 1 } states { key: 3 value: 0 } }"
show_lamps 2

echo "== alarm over, maintenance on (input 3)"
hub "push NOTIFY_INPUT_STATE STATE_CHANGED 0 input_state_list { states { key: 1 value: 1 } states { key: 2 value: 0 } states { key: 3 value: 1 } }"
show_lamps 2

echo "== a lamp test of lamp 2 (input state 1) and a preview on every lamp"
hub "push CONTROL_LAMP TEST_LAMP 0 test_lamp_request { lamp_id: 2 input_state: 1 }"
hub "push CONTROL_LAMP PREVIEW_LUMINOUS 0 preview_pattern_request { all: true pattern { simple { color { red: 0 green: 0 blue: 255 } mode: 1 value: 0 } } }"
show_lamps 2

echo "== wireless lamps behind lamp 3: all states, lamps 17 and 20 lit"
hub "push NOTIFY_LAMP_LUMINOUS_STATE ALL_STATES 0 lamp_luminous_states { states { key: 1 value: 1 } states { key: 17 value: 3 } states { key: 20 value: 1 } }"
show_lamps 2

echo "== a device search"
hub "push CONTROL_DEVICE REQUEST_SEARCH_DEVICE 0 lamp_specifier { id: 0 }"
show_lamps 2

echo "== firmware: which lamps need an update, then update lamp 3"
hub "push CONTROL_LAMP GET_REQUIRED_UPDATE 0"
show_lamps 2
LAMP3_DETECT=$(grep -o 'SetExistLamps.*mac: "02:00:00:00:00:03"[^}]*' "$WORK/statehub.log" \
  | grep -o 'detect_id: [0-9]*' | tail -1 | awk '{print $2}')
hub "push CONTROL_LAMP UPDATE_LAMP_FIRMWARE 0 lamp_specifier { id: ${LAMP3_DETECT:-3} }"
wait_for "$WORK/lamps.log" 'lamp3 firmware size=' 1 60 || true
wait_for "$WORK/statehub.log" 'lamp_update_state {.*state: 5 ' 1 10 || true
show_lamps 1
echo "-- the file beacond sent: size $(stat -c %s "$BOARD/etc/lamp_firmware/firmware.bin")" \
  "sha256=$(sha256sum "$BOARD/etc/lamp_firmware/firmware.bin" | cut -c1-64)"
echo "-- update states recorded by statehub:"
grep '^call SetLampUpdateState' "$WORK/statehub.log" | grep -o 'state: [0-9]* progress: [0-9]*' \
  | uniq | sed 's/^/    /' || true

echo "== a lamp leaves: lamp 1 disconnects"
lamps "lamp1 disconnect"
sleep 7
echo "-- statehub heard:"
grep -e '^call SetLampStates' -e '^call SetExistLamps' "$WORK/statehub.log" | tail -2 \
  | cut -c1-160 | sed 's/^/    /'

echo "== log of beacond (last lines)"
tail -n 8 "$WORK/beacond.log" | sed 's/^/    /'
echo "== log of arbiterd (last lines)"
tail -n 5 "$WORK/arbiterd.log" | sed 's/^/    /'
