/*
 * Checks the joypad lookups against what a build machine has: regular files, FIFOs and /dev/null
 * standing in for evdev nodes, and an SDL virtual joystick, which has no node. TempDir gives each
 * test its own folder under /tmp and removes it with its contents on destruction. The last test
 * swaps in fake_path and fake_phys, then passes nullptr for both to bring back the stock lookups,
 * so later tests see the real ones again.
 */
#include "joystick_path.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/joystick_path_test.XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

TEST(EvdevPhys, NodesThatAreNoEvdevDeviceGiveAnEmptyPath) {
  TempDir dir;
  const std::string regular = dir.file("event0");
  const std::string fifo = dir.file("event1");
  FILE* f = fopen(regular.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("not a device", f);
  fclose(f);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  for (const std::string& node : {regular, fifo, std::string("/dev/null")}) {
    char phys[256];
    // Filling with 'x' means the empty result can only come from the call writing a terminator,
    // not from a leftover zero.
    memset(phys, 'x', sizeof phys);
    EXPECT_EQ(evdev_get_phys(node.c_str(), phys, sizeof phys), 0) << node;
    EXPECT_STREQ(phys, "") << node;
  }
}

TEST(EvdevPhys, RefusesMissingNodesAndBadArguments) {
  TempDir dir;
  char phys[16];
  errno = 0;
  EXPECT_EQ(evdev_get_phys(dir.file("missing").c_str(), phys, sizeof phys), -1);
  // The errno comes from the failed open, which returns before anything else can overwrite it.
  EXPECT_EQ(errno, ENOENT);
  // Each of these three is refused before any open is tried.
  EXPECT_EQ(evdev_get_phys(nullptr, phys, sizeof phys), -1);
  EXPECT_EQ(evdev_get_phys("/dev/null", nullptr, sizeof phys), -1);
  EXPECT_EQ(evdev_get_phys("/dev/null", phys, 0), -1);
}

const char* fake_path(int index) { return index == 0 ? "/dev/input/event9" : nullptr; }

int fake_phys(const char* node, char* phys, size_t size) {
  snprintf(phys, size, "usb-phys-of-%s", node);
  return 0;
}

TEST(JoystickLookups, StockPathOfVirtualJoystickIsNoneAndLookupsCanBeReplaced) {
  ASSERT_EQ(SDL_Init(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.nbuttons = 4;
  desc.name = "virtual pad";
  int index = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(index, 0) << SDL_GetError();

  // A virtual joystick has no evdev node, so the stock SDL lookup gives null.
  EXPECT_EQ(SDL_JoystickDevicePathForIndex(index), nullptr);

  joystick_lookups_replace(fake_path, fake_phys);
  // fake_path answers only index 0, whatever index the virtual pad got.
  EXPECT_STREQ(SDL_JoystickDevicePathForIndex(0), "/dev/input/event9");
  char phys[64];
  EXPECT_EQ(evdev_get_phys("/dev/input/event9", phys, sizeof phys), 0);
  EXPECT_STREQ(phys, "usb-phys-of-/dev/input/event9");

  joystick_lookups_replace(nullptr, nullptr);
  EXPECT_EQ(SDL_JoystickDevicePathForIndex(index), nullptr);
  // With the stock reader back, a node that does not exist fails at open.
  EXPECT_EQ(evdev_get_phys("/dev/input/event9-missing", phys, sizeof phys), -1);

  SDL_JoystickDetachVirtual(index);
  SDL_Quit();
}

}  // namespace
