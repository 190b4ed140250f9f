/*
 * Drives the sysutil readers for CPU usage, temperature, GPU load, frequency, CPU count, memory
 * and display mode against files written into a BoardTree, with the display height supplied by the
 * fake driver. SetUp calls sysutil_reset and restores the fake height to 720 before every test, so
 * counters kept by get_cpu_usage in one test are not taken as the previous sample in the next.
 * Several tests first call a reader with its file absent, expecting 0 and an untouched output,
 * then write the file and check the parsed values.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "board_tree.h"
#include "fake_disp.h"
#include "sysutil.h"

namespace {

class SystemInfo : public ::testing::Test {
 protected:
  // Resetting here is what makes the first get_cpu_usage call of a test only record counters.
  void SetUp() override {
    sysutil_reset();
    g_fake_screen_height = 720;
  }
  BoardTree tree_;
};

// The first four counters of a /proc/stat cpu line; stat_line appends six zero fields after them.
struct StatCounters {
  unsigned long long user, nice, system, idle;
};

// Builds a line such as "cpu0 10 0 10 80 0 0 0 0 0 0\n"; the name "cpu " with its trailing space
// gives the two spaces of the overall line.
std::string stat_line(const char* name, const StatCounters& c) {
  return std::string(name) + " " + std::to_string(c.user) + " " + std::to_string(c.nice) + " " +
         std::to_string(c.system) + " " + std::to_string(c.idle) + " 0 0 0 0 0 0\n";
}

// Each expected value is the busy share (user+nice+system) of the counters' growth since the
// previous step, times 100: in step two overall busy grows 200 to 300 and the total 1000 to 1200,
// giving 50. When a total does not grow or counters shrink, the old value stays but the new
// counters still become the baseline, as the last step shows: busy 20 to 30 over total 30 to 50 is
// 50.
TEST_F(SystemInfo, CpuUsageFollowsTheCountersOfEachLine) {
  struct Step {
    StatCounters overall, cpu0;
    double expect_overall, expect_cpu0;
  };
  const double initial = 7;
  const std::vector<Step> steps = {
      // The first sample only records the counters.
      {{100, 0, 100, 800}, {10, 0, 10, 80}, initial, initial},
      {{150, 0, 150, 900}, {10, 0, 10, 80}, 50, initial},  // cpu0's total did not grow
      {{150, 0, 150, 1000}, {30, 10, 10, 100}, 0, 60},      // overall went idle
      {{250, 0, 150, 1000}, {30, 10, 10, 100}, 100, 60},
      {{250, 0, 150, 1000}, {30, 10, 10, 200}, 100, 0},
      // Counters beyond 32 bits.
      {{3000000000, 0, 150, 4000000000}, {30, 10, 10, 200}, 42.857146939, 0},
      {{5000000000, 0, 150, 5000000000}, {30, 10, 10, 200}, 66.666666667, 0},
      // Counters that went back (a CPU that came back online) keep the old value.
      {{10, 0, 10, 10}, {1, 0, 0, 1}, 66.666666667, 0},
      {{20, 0, 10, 20}, {2, 0, 0, 3}, 50, 100.0 / 3},
  };
  // Carried across steps, so a value that is kept must still show the previous step's figure.
  double usage[2] = {initial, initial};
  for (size_t i = 0; i < steps.size(); ++i) {
    tree_.write("/proc/stat", stat_line("cpu ", steps[i].overall) + stat_line("cpu0", steps[i].cpu0) + "intr 1 2\n");
    // 1 means both requested cpu lines were found.
    ASSERT_EQ(get_cpu_usage(usage, 2), 1) << "step " << i;
    EXPECT_NEAR(usage[0], steps[i].expect_overall, 1e-6) << "step " << i;
    EXPECT_NEAR(usage[1], steps[i].expect_cpu0, 1e-6) << "step " << i;
  }
}

// The first call records busy 100 and total 1100. The second has busy 300 and total 1200, so busy
// grew by 200 while the total grew by 100; that ratio above 1 is reported as 0, not 200.
TEST_F(SystemInfo, CpuUsageClampsImpossibleRatios) {
  double usage = 5;
  tree_.write("/proc/stat", stat_line("cpu ", {100, 0, 0, 1000}));
  ASSERT_EQ(get_cpu_usage(&usage, 1), 1);
  // Busy grew more than total: the idle counter went back.
  tree_.write("/proc/stat", stat_line("cpu ", {300, 0, 0, 900}));
  ASSERT_EQ(get_cpu_usage(&usage, 1), 1);
  EXPECT_EQ(usage, 0);
}

// A line longer than the line buffer must not be taken for the next line.
TEST_F(SystemInfo, CpuUsageSkipsTheRestOfLongLines) {
  // The 150 spaces plus "1 2 3" make the overall line longer than the reader's line buffer. The
  // expected 75 comes only from cpu0's own counters (busy 10 to 40 over total 20 to 60), so the
  // leftover tail was not read as the cpu0 line.
  const std::string tail(150, ' ');
  auto write = [&](const StatCounters& overall, const StatCounters& cpu0) {
    std::string first = stat_line("cpu ", overall);
    first.insert(first.size() - 1, tail + "1 2 3");
    tree_.write("/proc/stat", first + stat_line("cpu0", cpu0));
  };
  double usage[2] = {0, 0};
  write({100, 0, 0, 100}, {10, 0, 0, 10});
  ASSERT_EQ(get_cpu_usage(usage, 2), 1);
  write({200, 0, 0, 200}, {40, 0, 0, 20});
  ASSERT_EQ(get_cpu_usage(usage, 2), 1);
  EXPECT_DOUBLE_EQ(usage[0], 50);
  EXPECT_DOUBLE_EQ(usage[1], 75);
}

// With only an overall cpu line, the ctxt line, which starts with 'c', fills the second slot and
// reads as 0; asking for three values fails because only two such lines exist.
TEST_F(SystemInfo, CpuUsageNeedsEnoughCpuLines) {
  double usage[3] = {9, 9, 9};
  EXPECT_EQ(get_cpu_usage(usage, 1), 0) << "no /proc/stat";
  tree_.write("/proc/stat", stat_line("cpu ", {1, 1, 1, 1}) + "ctxt 12345\nintr 1\n");
  EXPECT_EQ(get_cpu_usage(usage, 2), 1);
  EXPECT_EQ(usage[1], 0) << "a 'c' line without counters reads as 0";
  EXPECT_EQ(get_cpu_usage(usage, 3), 0);
}

// The temperature is parsed as an integer from the first seven characters, so 123456789 gives
// 1234567, and a non-numeric file returns 0 and leaves the last value. GPU usage takes the leading
// number of "42%", and the frequency comes from the cpufreq file of the CPU index passed.
TEST_F(SystemInfo, SensorFilesAreReadAsTheyStand) {
  int temp = -99;
  EXPECT_EQ(get_cpu_temp(&temp), 0);
  EXPECT_EQ(temp, -99);
  tree_.write("/sys/class/thermal/thermal_zone0/temp", "-11\n");
  EXPECT_EQ(get_cpu_temp(&temp), 1);
  EXPECT_EQ(temp, -11);
  // Only the first seven characters are read; nothing is scaled.
  tree_.write("/sys/class/thermal/thermal_zone0/temp", "123456789\n");
  EXPECT_EQ(get_cpu_temp(&temp), 1);
  EXPECT_EQ(temp, 1234567);
  tree_.write("/sys/class/thermal/thermal_zone0/temp", "hot\n");
  EXPECT_EQ(get_cpu_temp(&temp), 0);
  EXPECT_EQ(temp, 1234567);

  double gpu = -1;
  EXPECT_EQ(get_gpu_usage(&gpu), 0);
  EXPECT_EQ(gpu, -1);
  tree_.write("/sys/kernel/debug/mali/utilization_gp_pp", "42%\n");
  EXPECT_EQ(get_gpu_usage(&gpu), 1);
  EXPECT_EQ(gpu, 42);

  double khz = -1;
  EXPECT_EQ(get_cpu_freq(&khz, 1), 0);
  EXPECT_EQ(khz, -1);
  tree_.write("/sys/devices/system/cpu/cpu1/cpufreq/cpuinfo_cur_freq", "1200000\n");
  EXPECT_EQ(get_cpu_freq(&khz, 1), 1);
  EXPECT_EQ(khz, 1200000);
}

// Without an online list the count is sysconf's online processor count. The list is ranges and
// single indices joined by commas, each range counting end minus start plus one, so "0-1,4,6-7" is
// 2+1+2 = 5; unparsable text, a descending range or an empty file fall back to the host count.
TEST_F(SystemInfo, CpuCountComesFromTheOnlineList) {
  const int host = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_EQ(get_cpus(), host) << "no list: the host's count";
  const std::vector<std::pair<std::string, int>> cases = {
      {"0-3\n", 4}, {"0\n", 1}, {"0-1,4,6-7\n", 5}, {"0-63", 64}, {"garbage\n", host}, {"3-1\n", host}, {"", host},
  };
  for (const auto& [list, expected] : cases) {
    tree_.write("/sys/devices/system/cpu/online", list);
    EXPECT_EQ(get_cpus(), expected) << list;
  }
}

// MemAvailable is required. With total 2048000 kB and available 512000 kB, free is 512000/1024 =
// 500 MiB, used is 1536000/1024 = 1500 MiB, and usage is used over total, 75.
TEST_F(SystemInfo, MemoryIsMeasuredFromMeminfo) {
  double usage = -1, free = -1, used = -1;
  EXPECT_EQ(get_mem_usage(&usage, &free, &used), 0);
  EXPECT_EQ(usage, -1);
  tree_.write("/proc/meminfo", "MemTotal:        2048000 kB\nMemFree:          100000 kB\n");
  EXPECT_EQ(get_mem_usage(&usage, &free, &used), 0) << "without MemAvailable";
  tree_.write("/proc/meminfo",
              "MemTotal:        2048000 kB\nMemFree:          100000 kB\nMemAvailable:     512000 kB\n");
  EXPECT_EQ(get_mem_usage(&usage, &free, &used), 1);
  EXPECT_DOUBLE_EQ(usage, 75);
  EXPECT_DOUBLE_EQ(free, 500);
  EXPECT_DOUBLE_EQ(used, 1500);
}

// /dev/disp must exist, while the height comes from the fake driver. Heights 480, 720 and 1080 map
// to their modes and any other height, 0 included, is the built-in mode; a failing query (height
// -1) returns 0 and leaves mode unchanged.
TEST_F(SystemInfo, DisplayModeFromScreenHeight) {
  int mode = -1;
  EXPECT_EQ(get_disp_mode(&mode), 0) << "no /dev/disp";
  tree_.write("/dev/disp", "");
  const std::vector<std::pair<int, int>> cases = {
      {720, DISP_MODE_720P}, {480, DISP_MODE_480P}, {1080, DISP_MODE_1080P}, {768, DISP_MODE_BUILT_IN}, {0, DISP_MODE_BUILT_IN},
  };
  for (const auto& [height, expected] : cases) {
    g_fake_screen_height = height;
    EXPECT_EQ(get_disp_mode(&mode), 1) << height;
    EXPECT_EQ(mode, expected) << height;
  }
  g_fake_screen_height = -1;
  mode = -1;
  EXPECT_EQ(get_disp_mode(&mode), 0);
  EXPECT_EQ(mode, -1);
}

}  // namespace
