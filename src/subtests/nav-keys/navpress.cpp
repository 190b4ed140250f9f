/*
 * Runs the menu-key test: opens the key device, maps the panel framebuffer if it can, and reads
 * input events until every key has been pressed and released. Key events go to
 * nav_key_handle_event, which logs them and draws labels, and the loop checks nav_keys_all_done
 * after each read. A missing framebuffer only turns drawing off, while a missing or closed key
 * device ends the run without a result.
 */
#include "navpress.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fb.h>
#include <linux/input.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "board_root.h"
#include "nav_fb.h"
#include "nav_keys.h"

namespace {

constexpr char kKeyDevice[] = "/dev/input/by-path/platform-gpio-keys.0-event";
constexpr char kFramebuffer[] = "/dev/fb0";

int open_board(const char* board, int flags) {
  char path[PATH_MAX];
  if (board_path_buf(board, path, sizeof path) == nullptr) return -1;
  // O_CLOEXEC keeps the descriptor out of any program this process executes.
  return open(path, flags | O_CLOEXEC);
}

// The panel's framebuffer mapped, or an empty one when it cannot be used
// (the test then runs without drawing).
struct panel {
  int fd = -1;
  nav_fb fb = {nullptr, 0};
};

panel open_panel() {
  panel p;
  p.fd = open_board(kFramebuffer, O_RDWR);
  if (p.fd < 0) {
    printf("open device [%s] faulted\n", kFramebuffer);
    return p;
  }
  printf("open %s success.\n", kFramebuffer);
  fb_fix_screeninfo fixed;
  fb_var_screeninfo var;
  const char* failure = nullptr;
  if (ioctl(p.fd, FBIOGET_FSCREENINFO, &fixed) != 0) {
    failure = "do ioctl FBIOGET_FSCREENINFO fauiled";
  } else if (ioctl(p.fd, FBIOGET_VSCREENINFO, &var) != 0) {
    failure = "do ioctl FBIOGET_VSCREENINFO fauiled";
  } else {
    // The length comes from the virtual resolution, and fb_set_pixel stops at whichever limit
    // comes first: this length or 64 rows of 128 pixels.
    const size_t length = static_cast<size_t>(var.xres_virtual) * var.yres_virtual * var.bits_per_pixel / 8;
    void* data = length > 0 ? mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, p.fd, 0) : MAP_FAILED;
    if (data == MAP_FAILED) {
      failure = "Error: Failed to map framebuffer device to memory";
    } else {
      p.fb = {static_cast<uint8_t*>(data), length};
      return p;
    }
  }
  printf("%s\n", failure);
  // On any failure after the open, the descriptor is closed, which leaves an empty panel that
  // close_panel skips.
  close(p.fd);
  p.fd = -1;
  return p;
}

void close_panel(panel* p, bool clear) {
  if (p->fb.data != nullptr) {
    if (clear) memset(p->fb.data, 0, p->fb.length);
    munmap(p->fb.data, p->fb.length);
    p->fb = {nullptr, 0};
  }
  if (p->fd >= 0) close(p->fd);
  p->fd = -1;
}

}  // namespace

int navpress_run(void) {
  printf("*** navpress start ***\n");
  const int keys = open_board(kKeyDevice, O_RDONLY);
  if (keys < 0) {
    printf("open %s error!\n", kKeyDevice);
    return 0;
  }
  panel p = open_panel();
  const nav_fb* fb = p.fb.data != nullptr ? &p.fb : nullptr;
  if (fb != nullptr) {
    memset(p.fb.data, 0, p.fb.length);
    fb_draw_string(16, 0, "navpress", fb);
  }

  for (;;) {
    struct input_event event;
    const ssize_t n = read(keys, &event, sizeof event);
    if (n == static_cast<ssize_t>(sizeof event)) {
      // Only EV_KEY events reach the handler, so sync reports are skipped.
      if (event.type == EV_KEY) nav_key_handle_event(&event, fb);
    } else if (n == 0 || (n < 0 && errno != EINTR)) {
      // The device went away (end of file, ENODEV): as if it had never been there.
      printf("read %s ended\n", kKeyDevice);
      close(keys);
      close_panel(&p, false);
      return 0;
    }
    if (nav_keys_all_done()) {
      close(keys);
      close_panel(&p, true);
      // This text has no line end, so the fflush below pushes it out past the line buffering that
      // main sets up.
      printf("Result: Success");
      fflush(stdout);
      return 0;
    }
  }
}
