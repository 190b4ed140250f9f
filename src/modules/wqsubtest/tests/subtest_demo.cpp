// A board-test screen for a person (or xdotool) to answer: Up chooses Yes,
// Return confirms. Exit status 0 for Yes, 1 for No.
#include "wq_subtest.h"

#include <signal.h>

namespace {
void on_sigint(int) { update_loop(); }
}  // namespace

int main() {
  signal(SIGINT, on_sigint);
  subtest_init("Subtest Loop Demo", "Press Up to choose Yes, then Return to confirm", 0);
  subtest_enable_item(1);
  subtest_update_status("waiting for the operator");
  subtest_change_resolution(SUBTEST_RESOLUTION_AUTO);
  return subtest_loop() == 0 ? 0 : 1;
}
