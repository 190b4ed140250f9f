// The fixture double itself: it follows drive masks per line behaviour,
// catches frames sent outside the transceiver's transmit window, and keeps
// its own frames off the line while the tester transmits.
#include "dsub_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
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

// linekit_pins' own GPIO and RS-485 layers as the tester.
struct LayerTester {
  LayerTester() {
    EXPECT_EQ(gpio_sysfs_init(g_app_dsub_gpio, g_app_dsub_gpio_count), 0);
    EXPECT_EQ(serial_register_rx_callback(d_sub_get_rx_data), 0);
    EXPECT_EQ(serial_init(115200), 0);
  }
  ~LayerTester() {
    serial_deinit();
    gpio_sysfs_deinit();
  }
  CapturedOutput out;  // the layers' lines
};

TEST(DsubFixtureDouble, FollowsDriveMasksPerLineBehaviour) {
  BoardTree tree;
  DsubFixtureOptions options;
  options.lines[1] = LineBehaviour::kStuckLow;
  options.lines[2] = LineBehaviour::kStuckHigh;
  options.lines[3] = LineBehaviour::kInverted;
  DsubFixture fixture(tree.root(), options);
  fixture.start();
  LayerTester tester;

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
  EXPECT_EQ(fixture.ready_queries(), 1);
  EXPECT_EQ(fixture.violations(), std::vector<std::string>{});
}

// A tester written by hand: the port made raw, the direction lines set
// one by one, frames sent whenever the test says.
class HandTester {
 public:
  explicit HandTester(const BoardTree& tree) : tree_(tree) {
    port_ = open(tree.path("/dev/ttyS1").c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(port_, 0);
    termios raw;
    EXPECT_EQ(tcgetattr(port_, &raw), 0);
    cfmakeraw(&raw);
    EXPECT_EQ(tcsetattr(port_, TCSANOW, &raw), 0);
  }
  ~HandTester() { close(port_); }

  // Both lines, RS485_RE first when raising, RS485_DE first when lowering.
  void set_lines(const char* value) const {
    const bool raise = value[0] == '1';
    for (int gpio : raise ? std::vector<int>{108, 109} : std::vector<int>{109, 108}) set_line(gpio, value);
  }
  void set_line(int gpio, const char* value) const {
    const int fd = open(tree_.path(DsubFixture::value_path(gpio)).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, value, 1), 1);
    close(fd);
  }
  void send(uint16_t cmd) const {
    uint8_t frame[DSUB_FRAME_SIZE];
    dsub_frame_encode(cmd, 0, frame);
    ASSERT_EQ(write(port_, frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
  }
  void send_byte(uint8_t byte) const { ASSERT_EQ(write(port_, &byte, 1), 1); }
  // What the fixture sent within `window`, up to `count` bytes.
  std::vector<uint8_t> receive(size_t count, std::chrono::milliseconds window) const {
    std::vector<uint8_t> out;
    const auto deadline = std::chrono::steady_clock::now() + window;
    while (out.size() < count) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p = {port_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      uint8_t buffer[64];
      const ssize_t n = read(port_, buffer, std::min(sizeof buffer, count - out.size()));
      if (n > 0) out.insert(out.end(), buffer, buffer + n);
    }
    return out;
  }

 private:
  const BoardTree& tree_;
  int port_ = -1;
};

bool wait_frames(const DsubFixture& fixture, size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (fixture.frames().size() < n && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  return fixture.frames().size() >= n;
}

// Each frame must come 50 ms after both lines are up and leave them up
// 100 ms more; sleeping longer is always allowed.
TEST(DsubFixtureDouble, CatchesFramesOutsideTheTransmitWindow) {
  BoardTree tree;
  DsubFixture fixture(tree.root());
  fixture.start();
  HandTester tester(tree);

  tester.send(DSUB_CMD_REPORT);  // lines never raised
  ASSERT_TRUE(wait_frames(fixture, 1));

  std::this_thread::sleep_for(300ms);  // idle, as between ready queries
  tester.set_lines("1");
  tester.send(DSUB_CMD_DRIVE);  // at once
  ASSERT_TRUE(wait_frames(fixture, 2));
  std::this_thread::sleep_for(100ms);
  tester.set_lines("0");
  // Seen down before the next raise, so that the raise is timed closely.
  ASSERT_TRUE(fixture.wait_lines_released(10s));

  // Sent at once too: after a settling wait, a loaded machine could use up
  // the 50 ms left to lower the lines too soon, and the fault would go unseen.
  tester.set_lines("1");
  tester.send(DSUB_CMD_RESULT);
  tester.set_lines("0");  // at once
  ASSERT_TRUE(wait_frames(fixture, 3));
  ASSERT_TRUE(fixture.wait_lines_released(10s));

  tester.set_lines("1");
  std::this_thread::sleep_for(50ms);
  tester.send(DSUB_CMD_RESULT);
  ASSERT_TRUE(wait_frames(fixture, 4));
  tester.send(DSUB_CMD_RESULT);  // never lowered in between
  ASSERT_TRUE(wait_frames(fixture, 5));
  tester.send_byte(0x0D);
  std::this_thread::sleep_for(100ms);
  tester.set_lines("0");

  tester.send(DSUB_CMD_REPORT);
  ASSERT_TRUE(wait_frames(fixture, 6));
  EXPECT_TRUE(fixture.wait_lines_released(10s));

  EXPECT_EQ(fixture.violations(), (std::vector<std::string>{
                                      "cmd 3 frame arrived with RS485_RE at 0",
                                      "cmd 3 frame arrived with RS485_DE at 0",
                                      "cmd 1 frame less than 50 ms after RS485_RE and RS485_DE were raised",
                                      "cmd 4 frame less than 50 ms after RS485_RE and RS485_DE were raised",
                                      "RS485_RE/RS485_DE lowered less than 100 ms after the cmd 4 frame",
                                      "RS485_RE not back at 0 before the cmd 4 frame",
                                      "RS485_DE not back at 0 before the cmd 4 frame",
                                      "stray byte 0x0d from the tester",
                                      "cmd 3 frame arrived with RS485_RE at 0",
                                      "cmd 3 frame arrived with RS485_DE at 0",
                                  }));
}

// A double that falls behind, as on a loaded machine, judges each frame by
// the line changes the tester made before it, however late it reads them.
TEST(DsubFixtureDouble, AStalledDoubleBlamesNoCorrectTester) {
  BoardTree tree;
  DsubFixture fixture(tree.root());
  // Longer than the tester takes to lower its lines and start the next frame.
  fixture.set_log([](const std::string& line) {
    if (line.rfind("tester: cmd 4 ", 0) == 0) std::this_thread::sleep_for(250ms);
  });
  fixture.start();
  {
    LayerTester tester;
    d_sub_send(DSUB_CMD_RESULT, 1);
    d_sub_send(DSUB_CMD_REPORT, 0);
  }
  ASSERT_TRUE(fixture.wait_reports(1, 20s));
  EXPECT_TRUE(fixture.wait_lines_released(10s));
  EXPECT_EQ(fixture.violations(), std::vector<std::string>{});
}

// A half-duplex line carries nothing to a tester that is transmitting.
TEST(DsubFixtureDouble, AnswersOnlyOnceTheTesterHasLoweredItsLines) {
  BoardTree tree;
  DsubFixture fixture(tree.root());
  fixture.start();
  HandTester tester(tree);

  tester.set_lines("1");
  std::this_thread::sleep_for(50ms);
  tester.send(DSUB_CMD_READY);
  ASSERT_TRUE(wait_frames(fixture, 1));
  // Well past the double's own pauses between frames.
  EXPECT_EQ(tester.receive(1, 400ms), std::vector<uint8_t>{}) << "answered while the tester transmits";
  tester.set_lines("0");

  uint8_t ready[DSUB_FRAME_SIZE];
  dsub_frame_encode(DSUB_CMD_READY, DSUB_READY_CODE, ready);
  EXPECT_EQ(tester.receive(sizeof ready, 20s), std::vector<uint8_t>(ready, ready + sizeof ready));
  EXPECT_EQ(fixture.violations(), std::vector<std::string>{});
}

}  // namespace
