#include "disp.h"

#include <errno.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace {

// Driver command that returns the height of a screen as the ioctl result.
constexpr unsigned long kDispGetScreenHeight = 0x08;
// Driver command that sets the backlight level of a display.
constexpr unsigned long kDispSetBacklight = 0x102;

// Only a character device can be the driver; anything else would take the
// command as something else, or not at all.
bool is_driver(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (!S_ISCHR(st.st_mode)) {
    errno = ENOTTY;
    return false;
  }
  return true;
}

}  // namespace

__attribute__((weak)) int disp_get_screen_height(int fd, int screen) {
  if (!is_driver(fd)) return -1;
  // The driver's argument block: word 0 names the screen, the rest are unused.
  unsigned long args[4] = {static_cast<unsigned long>(screen), 0, 0, 0};
  const int height = ioctl(fd, kDispGetScreenHeight, args);
  return height < 0 ? -1 : height;
}

__attribute__((weak)) int disp_set_backlight(int fd, unsigned long level) {
  if (!is_driver(fd)) return -1;
  // Display 0, the level, one unused word.
  unsigned long args[3] = {0, level, 0};
  return ioctl(fd, kDispSetBacklight, args) < 0 ? -1 : 0;
}
