/*
 * Checks board_path and board_path_buf, which put the BOARD_ROOT environment value in front of
 * absolute paths. The fixture saves that variable before each test and restores or unsets it
 * afterwards, because setenv changes the whole process.
 */
#include "board_root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class BoardRoot : public ::testing::Test {
 protected:
  // getenv's pointer may be invalidated by later setenv calls, so the value is copied at once.
  void SetUp() override {
    const char* old = std::getenv("BOARD_ROOT");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
  }
  void TearDown() override {
    if (had_old_) setenv("BOARD_ROOT", old_.c_str(), 1);
    else unsetenv("BOARD_ROOT");
  }
  bool had_old_ = false;
  std::string old_;
};

TEST_F(BoardRoot, ResolvesPathsByRoot) {
  struct Case {
    const char* root;  // nullptr: unset
    const char* path;
    const char* expected;
  };
  // Trailing slashes on the root collapse to one separator; an unset or empty root, a relative
  // path and an empty path are all returned unchanged.
  const std::vector<Case> cases = {
      {nullptr, "/etc/lamp_firmware/firmware.bin", "/etc/lamp_firmware/firmware.bin"},
      {"", "/proc/stat", "/proc/stat"},
      {"/tmp/r", "/proc/stat", "/tmp/r/proc/stat"},
      {"/tmp/r/", "/proc/stat", "/tmp/r/proc/stat"},
      {"/tmp/r//", "/dev/ttyS1", "/tmp/r/dev/ttyS1"},
      {"/tmp/r", "default.ttf", "default.ttf"},  // relative paths stay where they are
      {"/tmp/r", "", ""},
  };
  for (const auto& c : cases) {
    if (c.root) setenv("BOARD_ROOT", c.root, 1);
    else unsetenv("BOARD_ROOT");
    EXPECT_EQ(board_path(c.path), c.expected) << (c.root ? c.root : "(unset)") << " " << c.path;
  }
}

// "/tmp/root" plus "/usr/share/configs" is 27 bytes plus the NUL, which fits 32 but not 10; an
// overflow or a null path gives nullptr, and an overflow sets ENAMETOOLONG.
TEST_F(BoardRoot, BufferFormRefusesWhatDoesNotFit) {
  setenv("BOARD_ROOT", "/tmp/root", 1);
  char buf[32];
  ASSERT_NE(board_path_buf("/usr/share/configs", buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "/tmp/root/usr/share/configs");

  char small[10];
  errno = 0;
  EXPECT_EQ(board_path_buf("/usr/share/configs", small, sizeof small), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(board_path_buf(nullptr, buf, sizeof buf), nullptr);
}

}  // namespace
