#include "joystick_path.h"

#include <SDL.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int stock_phys(const char* node, char* phys, size_t size) {
  if (node == nullptr || phys == nullptr || size == 0) {
    errno = EINVAL;
    return -1;
  }
  memset(phys, 0, size);
  // Non-blocking so that a FIFO in place of a device node cannot hang us.
  int fd = open(node, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  // The request encodes the length in 14 bits; a physical path is short.
  const size_t len = size < 4096 ? size : 4096;
  if (ioctl(fd, EVIOCGPHYS(len), phys) < 0) phys[0] = '\0';
  phys[size - 1] = '\0';
  int saved = errno;
  close(fd);
  errno = saved;
  return 0;
}

joystick_path_lookup g_path = nullptr;
evdev_phys_reader g_phys = nullptr;

}  // namespace

extern "C" const char* SDL_JoystickDevicePathForIndex(int device_index) {
  if (g_path != nullptr) return g_path(device_index);
  return SDL_JoystickPathForIndex(device_index);
}

extern "C" int evdev_get_phys(const char* node, char* phys, size_t size) {
  if (g_phys != nullptr) return g_phys(node, phys, size);
  return stock_phys(node, phys, size);
}

extern "C" void joystick_lookups_replace(joystick_path_lookup path, evdev_phys_reader phys) {
  g_path = path;
  g_phys = phys;
}
