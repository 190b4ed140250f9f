// The RS-485 layer on a pty standing in for "/dev/ttyS1": line settings by
// what they do to bytes, the direction lines, the receive thread's life.
#include "rs485_serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "board_tree.h"
#include "captured_output.h"
#include "gpio_sysfs.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// What the receive callback got, chunk by chunk.
struct Received {
  // The mutex guards chunks, because the receive thread appends while the test reads.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Bytes> chunks;
};
Received g_received;

// Runs on the receive thread. It copies the length bytes into one new chunk and wakes every
// waiter.
void on_receive(const uint8_t* buffer, int length) {
  std::lock_guard<std::mutex> lock(g_received.mutex);
  g_received.chunks.emplace_back(buffer, buffer + length);
  g_received.changed.notify_all();
}

// True once at least count chunks have arrived; false after 20 s.
bool wait_chunks(size_t count) {
  std::unique_lock<std::mutex> lock(g_received.mutex);
  return g_received.changed.wait_for(lock, 20s, [&] { return g_received.chunks.size() >= count; });
}

// Reads from a descriptor until `count` bytes came or 20 s passed.
Bytes read_bytes(int fd, size_t count) {
  Bytes out;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd p = {fd, POLLIN, 0};
    // A 100 ms poll timeout lets the deadline be checked at least that often while no bytes come.
    if (poll(&p, 1, 100) <= 0) continue;
    uint8_t buf[64];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// A pty master plays the fixture, and its slave is linked as "/dev/ttyS1" in the board tree. Every
// table pin is pre-exported and the GPIO layer started, because the serial layer switches the
// transceiver through those pins.
class Rs485Serial : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(serial_register_rx_callback(on_receive), 0);
    g_received.chunks.clear();
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    // The slave side cannot be opened until grantpt and unlockpt succeed.
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    char slave[128];
    ASSERT_EQ(ptsname_r(master_, slave, sizeof slave), 0);
    slave_ = slave;
    tree_.make_parents("/dev/ttyS1");
    ASSERT_EQ(symlink(slave, tree_.path("/dev/ttyS1").c_str()), 0);
    tree_.write("/sys/class/gpio/export", "");
    for (int i = 0; i < g_app_dsub_gpio_count; ++i) {
      const std::string dir = "/sys/class/gpio/gpio" + std::to_string(g_app_dsub_gpio[i].gpio);
      for (const char* attr : {"/direction", "/active_low", "/value"}) tree_.write(dir + attr, "");
    }
    ASSERT_EQ(gpio_sysfs_init(g_app_dsub_gpio, g_app_dsub_gpio_count), 0);
  }
  void TearDown() override {
    serial_deinit();
    gpio_sysfs_deinit();
    // A test that closed the master sets master_ to -1, so it is not closed twice.
    if (master_ >= 0) close(master_);
  }
  void master_write(const Bytes& bytes) const {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  BoardTree tree_;
  int master_ = -1;
  std::string slave_;
};

// 9600 is asked for, yet the port is expected at 115200 both ways.
TEST_F(Rs485Serial, RawLineAtTheFixedSpeedWhateverSpeedIsAsked) {
  ASSERT_EQ(serial_init(9600), 0);
  termios settings;
  // A second, non-blocking open of the slave reads the terminal settings the layer left on the
  // device.
  const int probe = open(slave_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(probe, 0);
  ASSERT_EQ(tcgetattr(probe, &settings), 0);
  close(probe);
  EXPECT_EQ(cfgetispeed(&settings), static_cast<speed_t>(B115200));
  EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B115200));

  // Interrupt, carriage return, XON and 0xFF arrive untouched, in one read.
  const Bytes in = {0x1A, 0xFF, 0x03, 0x0D, 0x11, 0xFF, 0xFF, 0x2A};
  master_write(in);
  // The eight bytes arriving as one unaltered chunk shows the line is raw: no line buffering, no
  // signal or flow-control handling.
  ASSERT_TRUE(wait_chunks(1));
  {
    std::lock_guard<std::mutex> lock(g_received.mutex);
    ASSERT_EQ(g_received.chunks.size(), 1u);
    EXPECT_EQ(g_received.chunks[0], in);
  }
  // Nothing was echoed back to the fixture.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  uint8_t echo[16];
  EXPECT_EQ(read(master_, echo, sizeof echo), -1);

  // Line ends and flow-control bytes go out unchanged too.
  const Bytes out = {0x1A, 0xFF, 0x0A, 0x00, 0x13, 0x0D, 0xFF, 0x2A};
  EXPECT_EQ(serial_printf(out.data(), static_cast<int>(out.size())), 8);
  EXPECT_EQ(read_bytes(master_, out.size()), out);
  EXPECT_EQ(read(master_, echo, sizeof echo), -1) << "more than the frame went out";
  // The transceiver is back to receiving once the call returns.
  EXPECT_EQ(tree_.read("/sys/class/gpio/gpio108/value"), "0");
  EXPECT_EQ(tree_.read("/sys/class/gpio/gpio109/value"), "0");
}

// Closing the master hangs up the slave side. The receive thread must report the hang-up and stop,
// not report a read error.
TEST_F(Rs485Serial, FixtureHangUpEndsTheReceiveThread) {
  CapturedOutput out;
  ASSERT_EQ(serial_init(115200), 0);
  close(master_);
  // Set to -1 so TearDown does not close the descriptor a second time.
  master_ = -1;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (out.text().find("receive stopped") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  const std::string text = out.text();
  EXPECT_NE(text.find("serial port hung up, receive stopped\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("read error"), std::string::npos) << text;
  EXPECT_EQ(serial_deinit(), 0);
  EXPECT_EQ(g_serial_fd, -1);
}

// stdin replaced by a pipe whose other end the test reads.
class StdinPipe {
 public:
  // Standard input becomes the pipe's write end, so any write to descriptor 0 turns up at
  // ends_[0]. The original is saved and put back by the destructor.
  StdinPipe() {
    saved_ = dup(STDIN_FILENO);
    if (pipe2(ends_, O_CLOEXEC) == 0) dup2(ends_[1], STDIN_FILENO);
    // Non-blocking, so got_bytes returns false at once on an empty pipe.
    fcntl(ends_[0], F_SETFL, O_NONBLOCK);
  }
  ~StdinPipe() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
    close(ends_[0]);
    close(ends_[1]);
  }
  // F_GETFD fails only when descriptor 0 is no longer open.
  bool stdin_open() const { return fcntl(STDIN_FILENO, F_GETFD) != -1; }
  bool got_bytes() const {
    char c;
    return read(ends_[0], &c, 1) > 0;
  }

 private:
  int saved_ = -1;
  int ends_[2] = {-1, -1};
};

// After a failed init the descriptor stays -1. Sending and deinit then must neither write to
// descriptor 0 nor close it.
TEST_F(Rs485Serial, WithoutAPortNothingGoesToDescriptorZero) {
  tree_.remove("/dev/ttyS1");
  StdinPipe stdin_pipe;
  CapturedOutput out;
  EXPECT_EQ(serial_init(115200), -1);
  EXPECT_EQ(g_serial_fd, -1);
  const uint8_t frame[8] = {0x1A, 0xFF, 0, 0, 0, 0, 0xFF, 0x2A};
  EXPECT_EQ(serial_printf(frame, sizeof frame), -1);
  serial_deinit();
  EXPECT_EQ(out.text(), "can not open \"/dev/ttyS1\"\n");
  EXPECT_FALSE(stdin_pipe.got_bytes());
  EXPECT_TRUE(stdin_pipe.stdin_open());
}

// With descriptor 0 closed, open returns the lowest free descriptor, so the port becomes 0.
// Reading, sending and deinit must still treat 0 as an open port.
TEST_F(Rs485Serial, APortOpenedAsDescriptorZeroWorks) {
  const int saved_stdin = dup(STDIN_FILENO);
  close(STDIN_FILENO);
  const int rc = serial_init(115200);
  const int port_fd = g_serial_fd;
  if (rc == 0) {
    master_write({0x1A, 0xFF, 0x02, 0x00, 0x00, 0x00, 0xFF, 0x2A});
    EXPECT_TRUE(wait_chunks(1));
    const uint8_t frame[8] = {0x1A, 0xFF, 0x04, 0x00, 0x01, 0x00, 0xFF, 0x2A};
    EXPECT_EQ(serial_printf(frame, sizeof frame), 8);
    EXPECT_EQ(read_bytes(master_, 8), Bytes(frame, frame + 8));
    serial_deinit();
  }
  // Standard input is restored before any assertion can end the test early.
  dup2(saved_stdin, STDIN_FILENO);
  close(saved_stdin);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(port_fd, 0);
}

}  // namespace
