#include "brightness_ramp.h"

#include "board_root.h"
#include "disp.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr const char* kDispPath = "/dev/disp";

}  // namespace

void set_backlight(int level) {
  const int fd = open(board_path(kDispPath).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::printf("cann't open device %s\n", kDispPath);
    return;
  }
  // A driver that refuses the level leaves the backlight as it is; the
  // picture test goes on.
  disp_set_backlight(fd, static_cast<unsigned long>(level));
  close(fd);
}

int BrightnessRamp::Step() {
  int next = m_curr + m_step;
  if (next >= s_top) {
    m_curr = s_top;
    m_step = -1;
    next = s_top;
  } else if (next > s_bottom) {
    m_curr = next;
  } else {
    m_step = 1;
    m_curr = s_bottom;
    next = s_bottom;
  }
  if (next != m_lastBright) {
    set_backlight(next);
    m_lastBright = m_curr;
  }
  if (m_pauseUs > 0) usleep(m_pauseUs);
  return m_curr;
}
