// navpress as a program, its key device a FIFO that the test writes input
// events into (kept open, as a real device would be).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "board_tree.h"
#include "program_run.h"

namespace {

using namespace std::chrono_literals;

// Must match the key device path that navpress opens.
constexpr char kKeys[] = "/dev/input/by-path/platform-gpio-keys.0-event";

// The writer side of the key FIFO, opened once navpress reads it.
class KeyWriter {
 public:
  explicit KeyWriter(const std::string& fifo) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // A non-blocking open of a FIFO for writing fails with ENXIO while no reader has it open, so
    // this polls every 10 ms, for up to 60 s, until navpress has opened the key device.
    while ((fd_ = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
  }
  ~KeyWriter() { close_fifo(); }
  bool is_open() const { return fd_ >= 0; }
  void event(int type, int code, int value) const {
    struct input_event e = {};
    e.type = static_cast<__u16>(type);
    e.code = static_cast<__u16>(code);
    e.value = value;
    // Each write is one whole input_event, small enough to be written atomically into the pipe, so
    // navpress reads it back as one event.
    ASSERT_EQ(write(fd_, &e, sizeof e), static_cast<ssize_t>(sizeof e));
  }
  void key(int code, int value) const { event(EV_KEY, code, value); }
  void close_fifo() {
    // Closing the only writer makes navpress's next read return 0, which is the end-of-file case.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

TEST(Navpress, FivePressesAndReleasesEndWithSuccess) {
  struct Case {
    const char* what;
    bool framebuffer_file;  // a plain file at /dev/fb0: no framebuffer ioctls
    std::string head;
  };
  const Case cases[] = {
      {"no framebuffer", false, "*** navpress start ***\nopen device [/dev/fb0] faulted\n"},
      {"framebuffer unusable", true,
       "*** navpress start ***\nopen /dev/fb0 success.\ndo ioctl FBIOGET_FSCREENINFO fauiled\n"},
  };
  for (const Case& c : cases) {
    BoardTree tree;
    const std::string fifo = tree.make_fifo(kKeys);
    // A plain file opens but fails the framebuffer ioctls, so navpress logs the first failure and
    // runs without drawing.
    if (c.framebuffer_file) tree.write("/dev/fb0", std::string(1024, '\0'));
    ProgramRun run({NAVPRESS});
    KeyWriter keys(fifo);
    // The writer only opens once navpress is reading, so a failure here means navpress never got
    // that far; its output shows why.
    ASSERT_TRUE(keys.is_open()) << c.what << ": " << run.out();
    keys.key(KEY_UP, 1);
    keys.key(KEY_UP, 2);  // auto-repeat
    keys.key(KEY_UP, 0);
    // KEY_A is not a menu key, and the sync event is not EV_KEY, so neither adds a log line.
    keys.key(KEY_A, 1);  // not a menu key
    keys.key(KEY_A, 0);
    keys.event(EV_SYN, SYN_REPORT, 0);
    // A release before a press still counts, and the two are logged in the order they came.
    keys.key(KEY_LEFT, 0);  // release before press
    keys.key(KEY_LEFT, 1);
    keys.key(KEY_DOWN, 1);
    keys.key(KEY_DOWN, 0);
    keys.key(KEY_RIGHT, 1);
    keys.key(KEY_RIGHT, 0);
    keys.key(KEY_ENTER, 1);
    keys.key(KEY_ENTER, 0);
    ASSERT_EQ(run.wait_exit(60s), 0) << c.what << ": " << run.out();
    // Auto-repeat leaves no line, and the expected text ends without a line end, just as navpress
    // prints it.
    EXPECT_EQ(run.out(), c.head +
                             "up 103 presse\nup 103 released\n"
                             "left 105 released\nleft 105 presse\n"
                             "down 108 presse\ndown 108 released\n"
                             "rigth 106 presse\nrigth 106 released\n"
                             "enter 28 presse\nenter 28 released\n"
                             "Result: Success")
        << c.what;
  }
}

TEST(Navpress, EndsWithoutResultWhenTheKeyDeviceIsMissingOrGoesAway) {
  {
    BoardTree tree;
    ProgramRun run({NAVPRESS});
    // With no key device, navpress still exits 0, after printing only the open error.
    ASSERT_EQ(run.wait_exit(60s), 0);
    EXPECT_EQ(run.out(), "*** navpress start ***\nopen " + std::string(kKeys) + " error!\n");
  }
  {
    BoardTree tree;
    const std::string fifo = tree.make_fifo(kKeys);
    ProgramRun run({NAVPRESS});
    KeyWriter keys(fifo);
    ASSERT_TRUE(keys.is_open());
    keys.key(KEY_UP, 1);
    keys.key(KEY_UP, 0);
    keys.close_fifo();  // end of file, as a device that is gone
    ASSERT_EQ(run.wait_exit(60s), 0) << run.out();
    const std::string out = run.out();
    EXPECT_NE(out.find("up 103 released\n"), std::string::npos) << out;
    // The device closing after one key ends the run before any result is printed.
    EXPECT_EQ(out.find("Result:"), std::string::npos) << out;
  }
}

}  // namespace
