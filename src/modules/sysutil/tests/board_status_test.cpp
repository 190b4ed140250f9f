/*
 * Tests the board status table against a fake board. The fixture writes board files through tree_,
 * sets the fake screen height and resets module state before each test, so layouts and CPU samples
 * do not carry over. Each test calls update_board_status with a mask and checks the ids, texts and
 * colours of the copied lines. Texts keep doubled percent signs because the table stores them that
 * way.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_tree.h"
#include "fake_disp.h"
#include "sysutil.h"

namespace {

// Compares the colour bytes, not the pointer, since the table points at module constants.
bool is_red(const board_status_line& line) {
  const unsigned char red[4] = {255, 0, 0, 255};
  return line.color != nullptr && memcmp(line.color, red, 4) == 0;
}
bool is_white(const board_status_line& line) {
  const unsigned char white[4] = {255, 255, 255, 255};
  return line.color != nullptr && memcmp(line.color, white, 4) == 0;
}

class BoardStatus : public ::testing::Test {
 protected:
  // Four online CPUs by default; sysutil_reset runs first so a layout made by an earlier test is
  // not reused.
  void SetUp() override {
    sysutil_reset();
    g_fake_screen_height = 720;
    set_online_cpus(4);
  }

  void set_online_cpus(int count) {
    // For example, count 4 writes "0-3".
    tree_.write("/sys/devices/system/cpu/online", "0-" + std::to_string(count - 1) + "\n");
  }

  // "/proc/stat" with the overall line and `cpus` per-CPU lines, each at
  // busy/idle counters.
  void write_stat(int cpus, unsigned busy, unsigned idle) {
    std::string text;
    for (int i = -1; i < cpus; ++i) {
      // The overall line is "cpu" with two spaces, then one line per CPU; busy sits in the user
      // column and idle in the fourth, so the counters are exactly the given numbers.
      text += (i < 0 ? std::string("cpu ") : "cpu" + std::to_string(i)) + " " + std::to_string(busy) + " 0 0 " +
              std::to_string(idle) + " 0 0 0\n";
    }
    // A following non-cpu line ends the CPU lines.
    tree_.write("/proc/stat", text + "intr 0\n");
  }

  std::vector<board_status_line> lines() {
    board_status_line* table = nullptr;
    int count = -1;
    EXPECT_EQ(get_board_status(&table, &count), 1);
    // Copies only the lines in use.
    return std::vector<board_status_line>(table, table + count);
  }

  std::vector<int> ids() {
    std::vector<int> out;
    for (const auto& line : lines()) out.push_back(line.id);
    return out;
  }

  BoardTree tree_;
};

TEST_F(BoardStatus, LayoutFollowsTheMask) {
  struct Case {
    int mask;
    std::vector<int> ids;
  };
  // Bit n selects id n: 0xEE has bits 1, 2, 3, 5, 6 and 7, and item 5 takes one line for each of
  // the four CPUs.
  const std::vector<Case> cases = {
      {0x0E, {1, 2, 3}},
      {0x20, {5, 5, 5, 5}},
      {0xEE, {1, 2, 3, 5, 5, 5, 5, 6, 7}},
      {0x11, {}},  // there is no item 0 or 4
      {0x80, {7}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update_board_status(c.mask), 1);
    EXPECT_EQ(ids(), c.ids) << std::hex << c.mask;
  }
  update_board_status(0x20);
  const auto cpu_lines = lines();
  for (int cpu = 0; cpu < 4; ++cpu) {
    // rfind at position 0 checks that the text starts with "CPU n:".
    EXPECT_EQ(std::string(cpu_lines[cpu].text).rfind("CPU " + std::to_string(cpu) + ":", 0), 0u) << cpu_lines[cpu].text;
  }
}

TEST_F(BoardStatus, SameMaskOnlyRefreshesTexts) {
  EXPECT_EQ(update_board_status(0), 0);
  EXPECT_TRUE(ids().empty());

  update_board_status(0x20);
  // Fewer CPUs without a mask change must not alter the four-line layout; cpu3's clock is read
  // only because its line still exists.
  set_online_cpus(2);
  tree_.write("/sys/devices/system/cpu/cpu3/cpufreq/cpuinfo_cur_freq", "816000\n");
  update_board_status(0x20);
  ASSERT_EQ(ids().size(), 4u) << "the layout stays until the mask changes";
  // Usage stays 0 because no /proc/stat was written.
  EXPECT_STREQ(lines()[3].text, "CPU 3:   0.00%%, Freq: 816000");

  // A new mask lays the table out again and picks up the two CPUs.
  update_board_status(0x22);
  EXPECT_EQ(ids(), (std::vector<int>{1, 5, 5}));
  EXPECT_EQ(update_board_status(0), 0);
  EXPECT_EQ(ids().size(), 3u) << "mask 0 leaves the table alone";
}

TEST_F(BoardStatus, TemperatureOutsideRangeIsRed) {
  update_board_status(0x04);
  ASSERT_EQ(lines().size(), 1u);
  // The line was cleared by the layout and the failed read never wrote it, yet the refresh still
  // set it white.
  EXPECT_STREQ(lines()[0].text, "") << "unreadable from the start: nothing to show";
  EXPECT_TRUE(is_white(lines()[0]));

  struct Case {
    const char* value;
    bool red;
    const char* text;
  };
  // -10 and 75 are the last values that raise no alarm.
  const std::vector<Case> cases = {
      {"76\n", true, "CPU Temp:    76\u2103"},
      {"75\n", false, "CPU Temp:    75\u2103"},
      {"-11\n", true, "CPU Temp:   -11\u2103"},
      {"-10\n", false, "CPU Temp:   -10\u2103"},
  };
  for (const auto& c : cases) {
    tree_.write("/sys/class/thermal/thermal_zone0/temp", c.value);
    update_board_status(0x04);
    EXPECT_EQ(is_red(lines()[0]), c.red) << c.value;
    EXPECT_STREQ(lines()[0].text, c.text);
  }
  tree_.write("/sys/class/thermal/thermal_zone0/temp", "76\n");
  update_board_status(0x04);
  // Removing the file after a red value checks that the failed read resets the colour to white
  // while keeping the text.
  tree_.remove("/sys/class/thermal/thermal_zone0/temp");
  update_board_status(0x04);
  EXPECT_TRUE(is_white(lines()[0])) << "a failed read is not an alarm";
  EXPECT_STREQ(lines()[0].text, "CPU Temp:    76\u2103") << "the last value stays";
}

TEST_F(BoardStatus, UnreadableMemoryAndGpuAreRed) {
  // 0xC0 selects memory and GPU; neither file exists yet, so zeroed values are shown in red.
  update_board_status(0xC0);
  auto shown = lines();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(is_red(shown[0]));
  EXPECT_STREQ(shown[0].text, "MEM:   0.00%%, Free 0, Used: 0");
  EXPECT_TRUE(is_red(shown[1]));
  EXPECT_STREQ(shown[1].text, "GPU Usage:  0.00%%");

  // Total 2048000 kB with 512000 available gives usage 75%, free 500 MiB and used 1500 MiB; the
  // full text would be 35 characters.
  tree_.write("/proc/meminfo", "MemTotal: 2048000 kB\nMemFree: 1000 kB\nMemAvailable: 512000 kB\n");
  tree_.write("/sys/kernel/debug/mali/utilization_gp_pp", "42%\n");
  update_board_status(0xC0);
  shown = lines();
  EXPECT_TRUE(is_white(shown[0]));
  EXPECT_STREQ(shown[0].text, "MEM:  75.00%%, Free 500, Used:") << "cut at 30 characters";
  EXPECT_TRUE(is_white(shown[1]));
  EXPECT_STREQ(shown[1].text, "GPU Usage: 42.00%%");
}

TEST_F(BoardStatus, CpuLinesShowUsageSinceTheLastUpdate) {
  tree_.write("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_cur_freq", "1200000\n");
  // The first update only records the counters, so usage shows 0.
  write_stat(4, 100, 100);
  update_board_status(0x22);
  auto shown = lines();
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_STREQ(shown[0].text, "CPU Usage:  0.00%%");
  // Each line moves busy from 100 to 150 and total from 200 to 400: 50 / 200 = 25%.
  write_stat(4, 150, 250);
  update_board_status(0x22);
  shown = lines();
  EXPECT_STREQ(shown[0].text, "CPU Usage: 25.00%%");
  EXPECT_STREQ(shown[1].text, "CPU 0:  25.00%%, Freq: 1200000");
  // cpu1 has no clock file, so 0 is shown.
  EXPECT_STREQ(shown[2].text, "CPU 1:  25.00%%, Freq: 0") << "no clock file";
  for (const auto& line : shown) EXPECT_TRUE(is_white(line));
}

TEST_F(BoardStatus, MonitorNamesTheDisplayMode) {
  update_board_status(0x08);
  EXPECT_STREQ(lines()[0].text, "Monitor:  Unknown") << "no display driver";
  // An empty /dev/disp lets the open succeed, so the mode follows g_fake_screen_height.
  tree_.write("/dev/disp", "");
  // 600 matches none of the known heights and falls back to Built-in; "%9s" pads each name to nine
  // characters.
  const std::vector<std::pair<int, const char*>> cases = {
      {720, "Monitor:     720P"}, {480, "Monitor:     480P"}, {1080, "Monitor:    1080P"}, {600, "Monitor: Built-in"},
  };
  for (const auto& [height, text] : cases) {
    g_fake_screen_height = height;
    update_board_status(0x08);
    EXPECT_STREQ(lines()[0].text, text);
  }
}

// A host with more CPUs than the table holds shows the first 32.
TEST_F(BoardStatus, ManyCpusStayInsideTheTable) {
  // 100 CPUs are capped at 32 lines: 3 single lines, 32 core lines, then memory and GPU make 37.
  set_online_cpus(100);
  write_stat(100, 10, 10);
  update_board_status(0xEE);
  // Busy and idle both grow by 10, so each line reads 50%; CPU 31 sits at index 3 + 31.
  write_stat(100, 20, 20);
  update_board_status(0xEE);
  const auto shown = lines();
  ASSERT_EQ(shown.size(), 3u + BOARD_STATUS_MAX_CPUS + 2u);
  EXPECT_STREQ(shown[3 + BOARD_STATUS_MAX_CPUS - 1].text, "CPU 31:  50.00%%, Freq: 0");
  // GPU comes last, so the items after the core lines still got slots.
  EXPECT_EQ(shown.back().id, BOARD_STATUS_GPU_USAGE);
}

}  // namespace
