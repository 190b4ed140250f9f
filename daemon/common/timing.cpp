/*
 * Holds the single Timing record; reset_timing overwrites it with defaults.
 */
#include "timing.h"

namespace {
Timing g_timing;
}

Timing& timing() { return g_timing; }

void reset_timing() { g_timing = Timing{}; }
