// The GPIO layer on a board tree. The export file behaves as the kernel's:
// each write(2) must carry exactly one number, which makes the pin's folder
// appear at once (the test binary wraps write for that).
#include "gpio_sysfs.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "board_tree.h"
#include "captured_output.h"

// The libc write that __wrap_write hands every write to, except one made to the tree's export file
// while a test is running.
extern "C" ssize_t __real_write(int fd, const void* buf, size_t count);

namespace {

// The kernel side of "/sys/class/gpio/export" for the current test.
struct ExportFile {
  // The board tree whose export file is watched and in which accepted pins get their attribute
  // files. It must be set whenever g_export is non-null, because __wrap_write dereferences it.
  const BoardTree* tree = nullptr;
  std::vector<std::string> writes;  // each write(2) as made
  std::set<int> refuse;             // numbers the "kernel" will not export
};
// SetUp sets this and TearDown clears it. While it is null, every write passes straight through,
// including gtest's own output.
ExportFile* g_export = nullptr;

// Resolves a descriptor to the path it was opened at, through its /proc/self/fd link. readlink
// does not terminate the string, so only n bytes are taken. A failed or empty readlink gives an
// empty string, which never equals the export path.
std::string fd_target(int fd) {
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// For example, 98 gives "/sys/class/gpio/gpio98". The path is relative to the board tree and is
// handed to the tree's own calls.
std::string gpio_dir(int gpio) { return "/sys/class/gpio/gpio" + std::to_string(gpio); }

// Writes the three empty attribute files an exported pin has. This stands in for the kernel making
// the pin's folder on export.
void make_exported(const BoardTree& tree, int gpio) {
  for (const char* attr : {"direction", "active_low", "value"}) {
    tree.write(gpio_dir(gpio) + "/" + attr, "");
  }
}

}  // namespace

// Every write in the test binary lands here, and only one to this tree's export file is judged.
// The text is recorded before it is judged, so refused writes appear in writes too. It fails with
// EINVAL when the text is not a single decimal number with at most one trailing newline, when the
// number is in refuse, or when the pin's folder already exists.
extern "C" ssize_t __wrap_write(int fd, const void* buf, size_t count) {
  if (g_export == nullptr || fd_target(fd) != g_export->tree->path("/sys/class/gpio/export")) {
    return __real_write(fd, buf, count);
  }
  // buf is not terminated, so exactly count bytes are taken.
  const std::string text(static_cast<const char*>(buf), count);
  g_export->writes.push_back(text);
  char* end = nullptr;
  const long gpio = strtol(text.c_str(), &end, 10);
  // "98\n" parses 98 with end on the newline and passes. "98 99" leaves end at " 99" and fails. ""
  // and "x" leave end at the start and fail.
  const bool one_number = !text.empty() && end != text.c_str() && (*end == '\0' || std::string(end) == "\n");
  if (!one_number || g_export->refuse.count(static_cast<int>(gpio)) != 0 ||
      g_export->tree->exists(gpio_dir(static_cast<int>(gpio)))) {
    errno = EINVAL;
    return -1;
  }
  // The folder appears before write returns, so the code under test can open the attributes right
  // after exporting.
  make_exported(*g_export->tree, static_cast<int>(gpio));
  return static_cast<ssize_t>(count);
}

namespace {

// Each test gets a fresh board tree with an empty export file and installs its own ExportFile. The
// write wrapper therefore judges only this test's export writes.
class GpioSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this file, fd_target could never match and opening the export file fails; one test
    // removes it on purpose.
    tree_.write("/sys/class/gpio/export", "");
    export_.tree = &tree_;
    g_export = &export_;
  }
  void TearDown() override {
    // Deinit empties the pin table before the next test. Clearing g_export afterwards lets later
    // writes pass through untouched.
    gpio_sysfs_deinit();
    g_export = nullptr;
  }
  void export_all() {
    // Marks every table pin as exported without any write to the export file.
    for (int i = 0; i < g_app_dsub_gpio_count; ++i) make_exported(tree_, g_app_dsub_gpio[i].gpio);
  }
  std::string direction_of(int gpio) const { return tree_.read(gpio_dir(gpio) + "/direction"); }

  BoardTree tree_;
  ExportFile export_;
};

// Pin 100 is refused by the kernel double, yet every table pin gets exactly one write carrying
// just its number, in table order. Every pin except 100 is then set to its table direction with
// active_low "0".
TEST_F(GpioSysfs, ExportsEachPinWithOneWriteThenConfiguresIt) {
  export_.refuse = {100};
  CapturedOutput out;
  EXPECT_EQ(gpio_sysfs_init(g_app_dsub_gpio, g_app_dsub_gpio_count), 0);
  const std::string text = out.text();

  std::vector<std::string> expected_writes;
  for (int i = 0; i < g_app_dsub_gpio_count; ++i) {
    const dsub_gpio_desc& row = g_app_dsub_gpio[i];
    expected_writes.push_back(std::to_string(row.gpio));
    if (row.gpio == 100) continue;
    EXPECT_NE(text.find("export gpio" + std::to_string(row.gpio) + " success\n"), std::string::npos)
        << row.gpio;
    EXPECT_EQ(direction_of(row.gpio), row.dir == GPIO_DIR_IN ? "in" : "out") << row.gpio;
    EXPECT_EQ(tree_.read(gpio_dir(row.gpio) + "/active_low"), "0") << row.gpio;
  }
  // The expected list includes "100": the refused write was still made once.
  EXPECT_EQ(export_.writes, expected_writes);
  // A pin the kernel refused is reported and left alone; the rest go on.
  EXPECT_NE(text.find("gpio_sysfs_export_write error, gpio: 100, len: -1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("export gpio100 success"), std::string::npos);
  // Configuring the accepted pins printed no gpio_config error.
  EXPECT_EQ(text.find("gpio_config"), std::string::npos) << text;
}

// With every folder already present, init neither writes to the export file nor prints anything,
// but still sets the directions.
TEST_F(GpioSysfs, PinsAlreadyExportedAreConfiguredWithoutAnExportLine) {
  export_all();
  CapturedOutput out;
  EXPECT_EQ(gpio_sysfs_init(g_app_dsub_gpio, g_app_dsub_gpio_count), 0);
  EXPECT_EQ(out.text(), "");
  EXPECT_TRUE(export_.writes.empty());
  EXPECT_EQ(direction_of(98), "in");
  EXPECT_EQ(direction_of(109), "out");
}

// init returns -1 after the open error, but a pin that was already exported still reads its value:
// the "1\n" written to 98 gives 1.
TEST_F(GpioSysfs, WithoutTheExportFileExportedPinsStillWork) {
  export_all();
  tree_.remove("/sys/class/gpio/export");
  tree_.write(gpio_dir(98) + "/value", "1\n");
  CapturedOutput out;
  EXPECT_EQ(gpio_sysfs_init(g_app_dsub_gpio, g_app_dsub_gpio_count), -1);
  int value = -1;
  EXPECT_EQ(gpio_sysfs_get_value(98, &value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(out.text(), "gpio_sysfs_export_open error\n");
}

TEST_F(GpioSysfs, ValueAccessOnlyInTheTablesDirection) {
  export_all();
  make_exported(tree_, 50);  // exported, but not the tester's pin
  ASSERT_EQ(gpio_sysfs_init(g_app_dsub_gpio, g_app_dsub_gpio_count), 0);
  tree_.remove(gpio_dir(99));  // unexported since

  struct Case {
    const char* what;
    int gpio;
    bool set;  // set_value (else get_value)
    int value;
    const char* file_before;
    int rc;
    const char* file_after;
    int read_value;  // for a get that works
    const char* line;
  };
  // Each case writes file_before unless it is null, makes the call, and then checks rc, the
  // printed line, the file afterwards and the value read. In "only ten bytes are read",
  // "0000000007123" gives 7 because only "0000000007" is parsed. In "any other value writes 0", a
  // value of 5 leaves "0" in the file.
  const Case cases[] = {
      {"read an input", 98, false, 0, "1\n", 0, "1\n", 1, ""},
      {"read a low input", 123, false, 0, "0\n", 0, "0\n", 0, ""},
      {"only ten bytes are read", 98, false, 0, "0000000007123", 0, "0000000007123", 7, ""},
      {"empty value file", 98, false, 0, "", -1, "", -1, "gpio_sysfs_get_value error\n"},
      {"read an output", 108, false, 0, "1", -1, "1", -1, "gpio_sysfs_get_value Prohibit operation\n"},
      {"write an output", 108, true, 1, "0", 0, "1", -1, ""},
      {"any other value writes 0", 109, true, 5, "1", 0, "0", -1, ""},
      {"write an input", 98, true, 0, "1\n", -1, "1\n", -1, "gpio_sysfs_set_value Prohibit operation\n"},
      {"read outside the table", 50, false, 0, "1\n", -1, "1\n", -1,
       "gpio_sysfs_get_value can not find sub pin\n"},
      {"write outside the table", 50, true, 1, "0\n", -1, "0\n", -1,
       "gpio_sysfs_set_value can not find sub pin\n"},
      {"pin not exported", 99, false, 0, nullptr, -1, nullptr, -1,
       "can not open \"/sys/class/gpio/gpio99/value\"\n"},
  };
  for (const Case& c : cases) {
    const std::string value_file = gpio_dir(c.gpio) + "/value";
    // A null file_before belongs to pin 99, whose folder was removed, so nothing may be written
    // there.
    if (c.file_before != nullptr) tree_.write(value_file, c.file_before);
    CapturedOutput out;
    // Starts at -1 so that a failed get, or a set, is seen leaving it untouched.
    int read_value = -1;
    const int rc = c.set ? gpio_sysfs_set_value(c.gpio, c.value) : gpio_sysfs_get_value(c.gpio, &read_value);
    EXPECT_EQ(rc, c.rc) << c.what;
    EXPECT_EQ(out.text(), c.line) << c.what;
    if (c.file_after != nullptr) {
      EXPECT_EQ(tree_.read(value_file), c.file_after) << c.what;
    }
    EXPECT_EQ(read_value, c.read_value) << c.what;
  }
}

TEST_F(GpioSysfs, APathLongerThanPathMaxIsRefused) {
  export_all();
  ASSERT_EQ(gpio_sysfs_init(g_app_dsub_gpio, g_app_dsub_gpio_count), 0);
  const std::string saved = getenv("BOARD_ROOT");
  // A root with PATH_MAX extra characters makes every joined path longer than PATH_MAX. Both calls
  // then fail, and their messages name the path without the root.
  setenv("BOARD_ROOT", (tree_.root() + "/" + std::string(PATH_MAX, 'r')).c_str(), 1);
  CapturedOutput out;
  int value = -1;
  EXPECT_EQ(gpio_sysfs_get_value(98, &value), -1);
  EXPECT_EQ(gpio_sysfs_write_attr(98, "direction", "in"), -1);
  // Restored before the output check, so a failed expectation does not leave later tests on the
  // long root.
  setenv("BOARD_ROOT", saved.c_str(), 1);
  EXPECT_EQ(out.text(),
            "can not open \"/sys/class/gpio/gpio98/value\"\n"
            "gpio_config open error, gpio:98, attr: direction\n");
}

// Deinit runs while a callback is registered. Afterwards 98 is looked up as a pin outside the
// table.
TEST_F(GpioSysfs, AfterDeinitNoPinIsInTheTable) {
  export_all();
  tree_.write(gpio_dir(98) + "/value", "1\n");
  ASSERT_EQ(gpio_sysfs_init(g_app_dsub_gpio, g_app_dsub_gpio_count), 0);
  EXPECT_EQ(gpio_register_callback([](int, int) {}, 1, 2), 0);
  gpio_sysfs_deinit();
  CapturedOutput out;
  int value = -1;
  EXPECT_EQ(gpio_sysfs_get_value(98, &value), -1);
  EXPECT_EQ(out.text(), "gpio_sysfs_get_value can not find sub pin\n");
}

}  // namespace
