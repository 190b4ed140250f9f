// linekit_buttons: the key and knob test. No options; exit status 0.
#include <signal.h>
#include <unistd.h>

#include "key.h"

int main() {
  g_pid = getpid();
  signal(SIGINT, signal_handler);
  key_btntest(0);
  return 0;
}
