#include "fake_disp.h"

#include <errno.h>

#include "disp.h"

int g_fake_screen_height = 720;

// Replaces the driver query for the whole test program.
int disp_get_screen_height(int, int screen) {
  if (screen != 0 || g_fake_screen_height < 0) {
    errno = ENOTTY;
    return -1;
  }
  return g_fake_screen_height;
}
