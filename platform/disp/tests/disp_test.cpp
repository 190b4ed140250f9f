#include "disp.h"

#include <gtest/gtest.h>

#include "board_tree.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Descriptors that are not the display driver must fail without the ioctl
// reaching whatever they are.
TEST(DispStandIn, RefusesWhatIsNotTheDriver) {
  struct Call {
    const char* name;
    int (*run)(int fd);
  };
  const Call calls[] = {
      {"screen height", [](int fd) { return disp_get_screen_height(fd, 0); }},
      {"backlight", [](int fd) { return disp_set_backlight(fd, 250); }},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    BoardTree tree;
    const std::string node = tree.write("/dev/disp", "");

    int fd = open(node.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(call.run(fd), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(fd);

    tree.remove("/dev/disp");
    tree.make_fifo("/dev/disp");
    fd = open(node.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(call.run(fd), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(fd);

    // A character device of another driver rejects the command itself.
    fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(call.run(fd), -1);
    close(fd);

    errno = 0;
    EXPECT_EQ(call.run(-1), -1);
    EXPECT_EQ(errno, EBADF);
  }
}

}  // namespace
