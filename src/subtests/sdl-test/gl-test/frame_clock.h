// The clock of the test programs' frame times.
#pragma once

#include <cstdint>

// Microseconds of the monotonic clock. Frame times must not jump when time
// synchronisation steps the wall clock.
uint64_t monotonic_us();
