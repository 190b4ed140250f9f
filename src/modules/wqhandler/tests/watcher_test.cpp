// Display-switch watcher on a board tree's switch file, with a framebuffer
// double in place of the display library's size query.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "captured_output.h"
#include "launcher.h"
#include "linux_fb.h"

namespace {

struct Size {
  int width;
  int height;
};

// Sizes the double reports, one per query; the last one repeats.
std::mutex g_fb_lock;
std::vector<Size> g_fb_sizes;
int g_fb_queries = 0;
bool g_fb_closed_fd = false;

void fb_will_report(std::vector<Size> sizes) {
  std::lock_guard<std::mutex> lock(g_fb_lock);
  g_fb_sizes = std::move(sizes);
  g_fb_queries = 0;
  g_fb_closed_fd = false;
}

int fb_queries() {
  std::lock_guard<std::mutex> lock(g_fb_lock);
  return g_fb_queries;
}

}  // namespace

// Replaces the display library's query (weak in platform_fb).
extern "C" bool linux_fb_get_resolution(int fd, int* width, int* height) {
  std::lock_guard<std::mutex> lock(g_fb_lock);
  if (fcntl(fd, F_GETFD) < 0) g_fb_closed_fd = true;
  if (g_fb_sizes.empty()) return false;
  const Size size = g_fb_sizes[std::min<size_t>(static_cast<size_t>(g_fb_queries), g_fb_sizes.size() - 1)];
  ++g_fb_queries;
  *width = size.width;
  *height = size.height;
  return true;
}

namespace {

constexpr Size kHdmi = {1280, 720};
constexpr Size kLcd = {720, 1280};

int open_descriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* e = readdir(dir)) count += e->d_name[0] != '.';
  closedir(dir);
  return count - 1;  // the directory's own
}

// Whether some inotify descriptor of this process watches the file's inode
// (its fdinfo lists "inotify wd:N ino:<hex> ...").
bool watched(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  char inode[32];
  snprintf(inode, sizeof inode, " ino:%lx ", static_cast<unsigned long>(st.st_ino));
  bool found = false;
  DIR* dir = opendir("/proc/self/fdinfo");
  while (dirent* e = readdir(dir)) {
    std::ifstream info(std::string("/proc/self/fdinfo/") + e->d_name);
    for (std::string line; std::getline(info, line);) {
      if (line.rfind("inotify wd:", 0) == 0 && line.find(inode) != std::string::npos) found = true;
    }
  }
  closedir(dir);
  return found;
}

// Waits (bounded) until the watcher has asked the double `n` times.
bool await_queries(int n) {
  for (int i = 0; i < 2000 && fb_queries() < n; ++i) SDL_Delay(10);
  return fb_queries() >= n;
}

class HandlerWatcher : public Launcher {
 protected:
  void SetUp() override {
    tree_.write(HANDLER_FB_DEVICE, "");
    fb_will_report({kHdmi});
    Launcher::SetUp();
    await_watcher();
  }
  // The watcher thread starts on its own time: a write before it watches
  // would go unseen.
  void await_watcher() {
    const std::string path = tree_.path(HANDLER_SWITCH_FILE);
    for (int i = 0; i < 1000 && !watched(path); ++i) SDL_Delay(10);
    ASSERT_TRUE(watched(path));
  }
  void TearDown() override {
    Launcher::TearDown();
    EXPECT_FALSE(g_fb_closed_fd) << "the size was asked of a closed descriptor";
  }
  void switch_to(const char* first_byte) { tree_.write(HANDLER_SWITCH_FILE, first_byte); }

  // The next event, which must be of `type`.
  HandlerEvent expect(Uint32 type) {
    auto e = next_event();
    EXPECT_TRUE(e.has_value());
    if (!e) return {};
    EXPECT_EQ(e->type, type);
    EXPECT_EQ(e->data1, nullptr);
    return *e;
  }
};

TEST_F(HandlerWatcher, ReportsTheSwitchThenTheNewSizeOnceTheFramebufferHasIt) {
  struct Case {
    const char* byte;
    std::vector<Size> sizes;
    int code;
  };
  const std::vector<Case> cases = {
      {"1", {kHdmi}, 0x02D00500},
      {"0", {kHdmi, kHdmi, kHdmi, kLcd}, 0x050002D0},  // the LCD size comes on the fourth query
      {"1\n", {kLcd, kHdmi}, 0x02D00500},
      {"", {kLcd}, 0x050002D0},  // an empty file names no HDMI
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("switch file '") + c.byte + "'");
    fb_will_report(c.sizes);
    CapturedStderr err;
    switch_to(c.byte);
    EXPECT_EQ(expect(HANDLER_EVENT_DISPLAY_SWITCH).code, 0);
    EXPECT_EQ(expect(HANDLER_EVENT_DISPLAY_READY).code, c.code);
    EXPECT_EQ(fb_queries(), static_cast<int>(c.sizes.size()));
    EXPECT_TRUE(events_within(200).empty());
    const std::string log = err.text();
    EXPECT_NE(log.find("lcd/hdmi data changed message arrived\n" + tree_.path(HANDLER_SWITCH_FILE) + " modified\n"),
              std::string::npos)
        << log;
  }
}

// A long wait for the framebuffer must not keep a descriptor per try.
TEST_F(HandlerWatcher, WaitingForTheFramebufferLeavesNoDescriptorOpen) {
  fb_will_report({kLcd});
  switch_to("1");
  expect(HANDLER_EVENT_DISPLAY_SWITCH);
  ASSERT_TRUE(await_queries(5));
  const int before = open_descriptors();
  ASSERT_TRUE(await_queries(45));
  EXPECT_LE(open_descriptors(), before + 1);  // one may be open for the current try

  // The framebuffer catches up at last.
  fb_will_report({kHdmi});
  EXPECT_EQ(expect(HANDLER_EVENT_DISPLAY_READY).code, 0x02D00500);
}

TEST_F(HandlerWatcher, StopsWhileWaitingWithoutTheSecondEvent) {
  const int descriptors = open_descriptors();
  for (const bool flag_cleared : {true, false}) {
    SCOPED_TRACE(flag_cleared ? "running flag cleared" : "running flag left set");
    fb_will_report({kLcd});
    switch_to("1");
    expect(HANDLER_EVENT_DISPLAY_SWITCH);
    ASSERT_TRUE(await_queries(2));
    const Uint32 start = SDL_GetTicks();
    stop_handler(flag_cleared);
    EXPECT_LT(SDL_GetTicks() - start, 5000u);
    EXPECT_TRUE(events_within(300).empty());
    restart_handler();
    await_watcher();
    EXPECT_EQ(open_descriptors(), descriptors);  // the ended watcher kept none
  }
}

TEST_F(HandlerWatcher, MissingSwitchFileEndsOnlyTheWatcher) {
  stop_handler();
  tree_.remove(HANDLER_SWITCH_FILE);
  CapturedStderr err;
  restart_handler();
  // The watcher gives up at once; everything else still works.
  for (int i = 0; i < 500 && err.text().empty(); ++i) SDL_Delay(10);
  EXPECT_EQ(err.text(), "inotify_add_watch " + tree_.path(HANDLER_SWITCH_FILE) + " failed\n");
  switch_to("1");
  EXPECT_TRUE(events_within(300).empty());
  tree_.make_parents(HANDLER_STARTUP_FILE);
  menu_info menu = {};
  EXPECT_EQ(call_func("setup_auto_startup", &menu), 1);
  const Uint32 start = SDL_GetTicks();
  stop_handler();
  EXPECT_LT(SDL_GetTicks() - start, 5000u);
}

}  // namespace
