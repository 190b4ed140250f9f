// beacond as shipped, plus the waits that BEACOND_TEST_TIMING shortens
// (timing_overrides.h). For whole-program tests only.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "beacond_program.h"
#include "timing_overrides.h"

int main(int argc, char** argv) {
  if (const char* list = std::getenv(kTimingOverrideVariable)) {
    std::string error;
    if (!apply_timing_overrides(list, &error)) {
      std::fprintf(stderr, "beacond: ignoring the rest of %s: %s\n", kTimingOverrideVariable, error.c_str());
    }
  }
  return run_beacond(argc, argv);
}
