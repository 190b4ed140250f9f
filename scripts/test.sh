#!/bin/bash
# The whole test suite: installs what is needed, builds the test configuration
# (AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test, then
# builds the threaded test programs with ThreadSanitizer and runs them again
# (label "threads"), then runs each fuzz target for FUZZ_SECONDS (60; 0 skips
# them, as when only some tests are asked for). Arguments go to both ctest runs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build/test}
TSAN_BUILD_DIR=${TSAN_BUILD_DIR:-$BUILD_DIR-tsan}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON -DBUILD_TESTING=ON
cmake --build "$BUILD_DIR" -j "$JOBS"
(cd "$BUILD_DIR" && ctest --output-on-failure --timeout 300 -j "$JOBS" "$@")

# Only the threaded programs: the daemons' gRPC is not built for ThreadSanitizer.
cmake -S . -B "$TSAN_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=thread -DBUILD_TESTING=ON
cmake --build "$TSAN_BUILD_DIR" -j "$JOBS" --target threaded_tests
(cd "$TSAN_BUILD_DIR" && ctest -L threads --output-on-failure --timeout 300 -j "$JOBS" "$@")

FUZZ_SECONDS=${FUZZ_SECONDS:-$([ $# -eq 0 ] && echo 60 || echo 0)}
if [ "$FUZZ_SECONDS" != 0 ]; then
  FUZZ_SECONDS=$FUZZ_SECONDS JOBS=$JOBS bash scripts/fuzz.sh
fi
