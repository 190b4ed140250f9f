#include "linux_fb.h"

#include <gtest/gtest.h>

#include "board_tree.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// Nothing on a build machine is a framebuffer: every kind of descriptor a
// test tree can put at "/dev/fb0" must fail cleanly and leave the size alone.
TEST(LinuxFbGetResolution, FailsOnAnythingButAFramebuffer) {
  BoardTree tree;
  const std::string file = tree.write("/dev/fb0", "1920x1080\n");
  const std::string fifo = tree.make_fifo("/dev/fb1");

  const int regular = open(file.c_str(), O_RDWR);
  const int fifo_fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  const int character = open("/dev/null", O_RDWR);  // a device, not a framebuffer
  ASSERT_GE(regular, 0);
  ASSERT_GE(fifo_fd, 0);
  ASSERT_GE(character, 0);

  for (int fd : {regular, fifo_fd, character, -1}) {
    int width = 11, height = 22;
    EXPECT_FALSE(linux_fb_get_resolution(fd, &width, &height)) << "fd " << fd;
    EXPECT_EQ(width, 11);
    EXPECT_EQ(height, 22);
  }
  close(regular);
  close(fifo_fd);
  close(character);
}

}  // namespace
