// Display-switch watcher: whenever the LCD/HDMI switch file is written,
// tells the menu program (HANDLER_EVENT_DISPLAY_SWITCH), waits until the
// framebuffer has the size of the new output, and tells it again with that
// size (HANDLER_EVENT_DISPLAY_READY).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "board_root.h"
#include "handler_internal.h"
#include "linux_fb.h"
#include "sysutil.h"

namespace {

constexpr int kEventWaitMs = 500;
constexpr Uint32 kFbPollMs = 50;
constexpr size_t kRecordBufferSize = 8191;
// Width of the framebuffer once the output named by the switch file is on.
constexpr int kHdmiWidth = 1280;
constexpr int kLcdWidth = 720;

struct watcher_state {
  SDL_Thread* thread = nullptr;
  char* running = nullptr;
  // Set by handler_destroy, so that it never waits on a flag left set.
  std::atomic<bool> stop{false};
  std::string switch_path;
  std::string fb_path;
};

watcher_state g_watcher;
// Stands in when the menu program gives no flag: the watcher then runs
// until handler_destroy.
char g_always_running = 1;

bool keep_running() {
  return !g_watcher.stop.load() && __atomic_load_n(g_watcher.running, __ATOMIC_ACQUIRE) != 0;
}

bool is_fb_ready(int* width, int* height) {
  char first = 0;
  if (read_from_file(g_watcher.switch_path.c_str(), &first, 1) <= 0) HANDLER_LOG(3, "cannot open lcd_para\n");
  const int fd = open(g_watcher.fb_path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    perror("open");
    return false;
  }
  const bool known = linux_fb_get_resolution(fd, width, height);
  // Closed after every try: the wait may last long, and descriptors run out.
  close(fd);
  if (!known) {
    HANDLER_LOG(3, "cannot get fb resolution.\n");
    return false;
  }
  return *width == (first == '1' ? kHdmiWidth : kLcdWidth);
}

// False when the watcher is to end.
bool report_switch() {
  HANDLER_LOG(1, "%s modified\n", g_watcher.switch_path.c_str());
  push_user_event(HANDLER_EVENT_DISPLAY_SWITCH, 0, nullptr, nullptr);
  int width = 0;
  int height = 0;
  while (!is_fb_ready(&width, &height)) {
    if (!keep_running()) return false;
    SDL_Delay(kFbPollMs);
  }
  const Uint32 size = static_cast<Uint32>(width) | (static_cast<Uint32>(height) << 16);
  push_user_event(HANDLER_EVENT_DISPLAY_READY, static_cast<int>(size), nullptr, nullptr);
  return true;
}

// Takes every pending record (the descriptor is edge-triggered). False when
// the watcher is to end.
bool take_records(int fd) {
  alignas(inotify_event) char buffer[kRecordBufferSize];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* record = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((record->mask & IN_CLOSE_WRITE) && !report_switch()) return false;
      at += static_cast<ssize_t>(sizeof(inotify_event) + record->len);
    }
  }
}

int filewatcher_thread(void* arg) {
  (void)arg;
  const char* path = g_watcher.switch_path.c_str();
  const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) {
    HANDLER_LOG(3, "inotify_init failed\n");
    return -1;
  }
  const int watch = inotify_add_watch(fd, path, IN_CLOSE_WRITE);
  if (watch < 0) {
    HANDLER_LOG(3, "inotify_add_watch %s failed\n", path);
    close(fd);
    return -1;
  }
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  epoll_event interest = {};
  interest.events = EPOLLIN | EPOLLET;
  interest.data.fd = fd;
  if (epoll >= 0 && epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &interest) == 0) {
    while (keep_running()) {
      epoll_event ready;
      if (epoll_wait(epoll, &ready, 1, kEventWaitMs) <= 0) continue;
      HANDLER_LOG(1, "lcd/hdmi data changed message arrived\n");
      if (!take_records(fd)) break;
    }
  }
  HANDLER_LOG(1, "delete inotify watcher\n");
  if (epoll >= 0) {
    epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
    close(epoll);
  }
  inotify_rm_watch(fd, watch);
  close(fd);
  return 0;
}

}  // namespace

namespace handler {

void start_watcher(char* running) {
  if (g_watcher.thread != nullptr) return;
  g_watcher.running = running != nullptr ? running : &g_always_running;
  g_watcher.stop = false;
  g_watcher.switch_path = board_path(HANDLER_SWITCH_FILE);
  g_watcher.fb_path = board_path(HANDLER_FB_DEVICE);
  g_watcher.thread = SDL_CreateThread(filewatcher_thread, "filewatcher_thread", nullptr);
  if (g_watcher.thread == nullptr) HANDLER_LOG(3, "create filewatcher_thread failed: %s\n", SDL_GetError());
}

void stop_watcher() {
  if (g_watcher.thread == nullptr) return;
  g_watcher.stop = true;
  SDL_WaitThread(g_watcher.thread, nullptr);
  g_watcher.thread = nullptr;
}

}  // namespace handler
