#include "disp.h"

#include <errno.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace {

// Driver command that returns the height of a screen as the ioctl result.
constexpr unsigned long kDispGetScreenHeight = 0x08;

}  // namespace

__attribute__((weak)) int disp_get_screen_height(int fd, int screen) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  if (!S_ISCHR(st.st_mode)) {
    errno = ENOTTY;
    return -1;
  }
  // The driver's argument block: word 0 names the screen, the rest are unused.
  unsigned long args[4] = {static_cast<unsigned long>(screen), 0, 0, 0};
  const int height = ioctl(fd, kDispGetScreenHeight, args);
  return height < 0 ? -1 : height;
}
