// linekit_pins: checks the 16 D-SUB lines against the test fixture.
// "linekit_pins 1" runs one check and exits 0 (pass) or 1 (fail);
// otherwise it runs checks whenever the fixture asks, until it is killed.
#include <stdio.h>

#include "d_sub.h"

int main(int argc, char** argv) {
  // Progress shows as it happens, also through a pipe to a launcher.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  return d_sub_run(d_sub_single_run(argc, argv));
}
