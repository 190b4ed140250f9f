#include "linux_fb.h"

#include <linux/fb.h>
#include <sys/ioctl.h>

// Weak, so that a test program can play a framebuffer of any size.
extern "C" __attribute__((weak)) bool linux_fb_get_resolution(int fd, int* width, int* height) {
  if (fd < 0 || width == nullptr || height == nullptr) return false;
  fb_var_screeninfo info{};
  if (ioctl(fd, FBIOGET_VSCREENINFO, &info) != 0) return false;
  if (info.xres == 0 || info.yres == 0) return false;
  *width = static_cast<int>(info.xres);
  *height = static_cast<int>(info.yres);
  return true;
}
