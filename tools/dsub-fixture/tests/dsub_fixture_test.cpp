// The fixture double itself: it follows drive masks per line behaviour and
// catches frames sent without the transceiver's direction lines.
#include "dsub_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "board_tree.h"
#include "captured_output.h"
#include "d_sub.h"
#include "gpio_sysfs.h"
#include "rs485_serial.h"

namespace {

using namespace std::chrono_literals;

// Waits until the value file of a line holds `text`.
bool wait_value(const BoardTree& tree, int line, const std::string& text) {
  const std::string path = DsubFixture::value_path(dsub_fixture_sense_gpio(line));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (tree.read(path) != text) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(DsubFixtureDouble, FollowsDriveMasksPerLineBehaviour) {
  BoardTree tree;
  DsubFixtureOptions options;
  options.lines[1] = LineBehaviour::kStuckLow;
  options.lines[2] = LineBehaviour::kStuckHigh;
  options.lines[3] = LineBehaviour::kInverted;
  DsubFixture fixture(tree.root(), options);
  fixture.start();
  CapturedOutput out;  // the layers' lines
  ASSERT_EQ(gpio_sysfs_init(g_app_dsub_gpio, g_app_dsub_gpio_count), 0);
  ASSERT_EQ(serial_register_rx_callback(d_sub_get_rx_data), 0);
  ASSERT_EQ(serial_init(115200), 0);

  const char* released[] = {"1\n", "0\n", "1\n", "0\n"};
  const char* driven[] = {"0\n", "0\n", "1\n", "1\n"};
  for (int line = 0; line < 4; ++line) EXPECT_TRUE(wait_value(tree, line, released[line])) << line;
  d_sub_send(DSUB_CMD_DRIVE, 0x000F);
  for (int line = 0; line < 4; ++line) EXPECT_TRUE(wait_value(tree, line, driven[line])) << line;
  EXPECT_TRUE(wait_value(tree, 4, "1\n"));
  d_sub_send(DSUB_CMD_DRIVE, 0x0000);
  for (int line = 0; line < 4; ++line) EXPECT_TRUE(wait_value(tree, line, released[line])) << line;

  is_d_sub_test_dev_ready = 0;
  d_sub_get_dev_is_ready();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (is_d_sub_test_dev_ready == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(is_d_sub_test_dev_ready.load(), 1);
  serial_deinit();
  gpio_sysfs_deinit();
  EXPECT_EQ(fixture.ready_queries(), 1);
  EXPECT_EQ(fixture.violations(), std::vector<std::string>{});
}

TEST(DsubFixtureDouble, CatchesFramesSentWithoutTheDirectionLines) {
  BoardTree tree;
  DsubFixture fixture(tree.root());
  fixture.start();
  const int port = open(tree.path("/dev/ttyS1").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(port, 0);
  termios raw;
  ASSERT_EQ(tcgetattr(port, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(port, TCSANOW, &raw), 0);
  auto set_line = [&](int gpio, const char* value) {
    const int fd = open(tree.path(DsubFixture::value_path(gpio)).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, value, 1), 1);
    close(fd);
  };
  auto send = [&](uint16_t cmd) {
    uint8_t frame[DSUB_FRAME_SIZE];
    dsub_frame_encode(cmd, 0, frame);
    ASSERT_EQ(write(port, frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
  };
  auto wait_frames = [&](size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (fixture.frames().size() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    return fixture.frames().size() >= n;
  };

  send(DSUB_CMD_REPORT);  // direction lines never raised
  ASSERT_TRUE(wait_frames(1));
  set_line(108, "1");
  set_line(109, "1");
  send(DSUB_CMD_RESULT);
  ASSERT_TRUE(wait_frames(2));
  send(DSUB_CMD_RESULT);  // never lowered in between
  ASSERT_TRUE(wait_frames(3));
  const uint8_t stray = 0x0D;
  ASSERT_EQ(write(port, &stray, 1), 1);
  set_line(109, "0");
  set_line(108, "0");
  send(DSUB_CMD_REPORT);
  ASSERT_TRUE(wait_frames(4));
  close(port);

  EXPECT_EQ(fixture.violations(), (std::vector<std::string>{
                                      "cmd 3 frame arrived with RS485_RE at 0",
                                      "cmd 3 frame arrived with RS485_DE at 0",
                                      "RS485_RE not back at 0 before the cmd 4 frame",
                                      "RS485_DE not back at 0 before the cmd 4 frame",
                                      "stray byte 0x0d from the tester",
                                      "cmd 3 frame arrived with RS485_RE at 0",
                                      "cmd 3 frame arrived with RS485_DE at 0",
                                  }));
}

}  // namespace
