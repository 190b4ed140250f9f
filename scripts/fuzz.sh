#!/bin/bash
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time, starting from
# its committed seeds in fuzz/corpus/<name>. A crash, leak, timeout or
# sanitizer report fails the run; the input that caused it is kept in the
# artifact folder printed at the end.
#
#   scripts/fuzz.sh [TARGET...]      (default: every target)
# Environment: FUZZ_SECONDS per target (60), FUZZ_BUILD_DIR (build/fuzz),
# JOBS (nproc).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD=${FUZZ_BUILD_DIR:-build/fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-60}
JOBS=${JOBS:-$(nproc)}
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
  TARGETS=(lamp_frames discovery_record json_config installation_text dsub_frame)
fi

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target fuzz_targets

work=$(mktemp -d)
artifacts="$BUILD/fuzz-artifacts"
mkdir -p "$artifacts"
trap 'rm -rf "$work"' EXIT

failed=()
for name in "${TARGETS[@]}"; do
  program="$BUILD/fuzz/${name}_fuzz"
  seeds="fuzz/corpus/$name"
  [ -x "$program" ] && [ -d "$seeds" ] || { echo "fuzz: no target or seeds for $name" >&2; exit 2; }
  # New inputs go to a scratch corpus; the committed seeds are only read.
  mkdir -p "$work/$name"
  echo "fuzz: $name for ${SECONDS_EACH}s"
  if ! "$program" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
      "$work/$name" "$seeds" >"$work/$name.log" 2>&1; then
    failed+=("$name")
    tail -n 60 "$work/$name.log" >&2
  else
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$work/$name.log" || true
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: findings in ${failed[*]}; inputs in $artifacts" >&2
  exit 1
fi
echo "fuzz: no findings"
