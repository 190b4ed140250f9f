/*
 * Reads CLOCK_MONOTONIC and folds seconds and nanoseconds into microseconds.
 */
#include "frame_clock.h"

#include <time.h>

uint64_t monotonic_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}
