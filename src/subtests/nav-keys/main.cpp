// navpress: press and release each of the five menu keys once.
#include <stdio.h>

#include "navpress.h"

int main() {
  // Key lines show as they happen, also through a pipe to a launcher.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  return navpress_run();
}
