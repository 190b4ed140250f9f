#!/bin/bash
# Builds a release configuration with the benchmarks and prints one table:
# the micro-benchmarks of the hot functions, then the end-to-end harness
# (statehub stand-in -> arbiterd -> stand-in -> beacond -> simulated lamp,
# in network namespaces, needs root) with its C++ floors from the same run,
# the daemons' idle cost and a firmware transfer.
#
#   scripts/bench.sh [e2e_bench options]
# e2e_bench options (defaults): --changes 10000 --warmup 300 --rules 10,1000
#   --idle-seconds 30 --idle-lamps 0,1,16,128 --firmware-bytes 1048576
#   --publish-lamps 1000 (an installation whose every input set publishes
#   that many lamps; 0 skips it)
# Environment: BENCH_BUILD_DIR (build/bench), JOBS (nproc).
# Figures taken while the machine is busy are noise: the load is printed
# with the table.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD=${BENCH_BUILD_DIR:-build/bench}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSANITIZE=OFF -DBENCH=ON \
  -DBUILD_TESTING=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target benchmarks

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# A stage that fails still leaves the rows it printed in the table.
status=0
"$BUILD/bench/hot_paths_bench" >>"$rows" || status=$?
"$BUILD/bench/e2e_bench" "$@" >>"$rows" || status=$?
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo
echo "Release build, $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC'); load average $load_before before, $load_after after."
echo
echo "| What | Figure | Floor | Ratio | Goal |"
echo "|---|---|---|---|---|"
cat "$rows"
exit "$status"
