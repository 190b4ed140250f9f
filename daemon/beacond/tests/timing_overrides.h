// Whole-program tests shorten beacond's waits through the environment
// variable BEACOND_TEST_TIMING, a comma-separated list of "name=milliseconds"
// naming fields of the timing record ("listen_retry=20,watch_interval=500").
// It changes those waits and nothing else; unset, every default stands. Only
// the test build's beacond_timed reads it: the shipped beacond has no such
// seam.
#pragma once

#include <string>

inline constexpr const char* kTimingOverrideVariable = "BEACOND_TEST_TIMING";

// Applies the list to timing(). False, with `error` naming the bad entry,
// when an entry is malformed or names no field; the entries before it stay
// applied.
bool apply_timing_overrides(const std::string& list, std::string* error);
