# shellcheck shell=bash disable=SC2034  # xvfb_pid is for the sourcing script
# Helpers for scenario test scripts (sourced).

# Waits up to $1 tenths of a second for the command in the other arguments.
wait_for() {
  local tries=$1
  shift
  while ! "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# Starts a private 1920x1080 Xvfb that picks a free display itself (tests run
# in parallel) and exports DISPLAY; its pid goes to xvfb_pid, its files to
# folder $1. Fails when it did not come up. The server dies with the script,
# also when a timeout kills the script before its clean-up runs. No reset when
# a client leaves: a program connecting during one would be turned away.
start_xvfb() {
  setpriv --pdeathsig KILL Xvfb -displayfd 3 -noreset -screen 0 1920x1080x24 -nolisten tcp 3>"$1/display" 2>"$1/xvfb.log" &
  xvfb_pid=$!
  wait_for 300 test -s "$1/display" || return 1
  DISPLAY=":$(head -n 1 "$1/display")"
  export DISPLAY
}
