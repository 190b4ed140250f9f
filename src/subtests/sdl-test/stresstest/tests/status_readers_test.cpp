// The status readers on a board tree, and the frame timing.
#include "stress_test.h"

#include <gtest/gtest.h>

#include "board_tree.h"

#include <atomic>
#include <string>
#include <vector>

namespace {

struct PresentCase {
  const char* name;
  const char* content;  // nullptr: no file
  unsigned cpus;
};

TEST(StressReaders, CpuCountFromThePresentList) {
  // Only the first three characters count: "0-7" is one CPU, "1-3" none.
  const PresentCase cases[] = {
      {"four", "0-3\n", 4},   {"three", "0-2\n", 3},  {"two", "0-1\n", 2},
      {"one", "0\n", 1},      {"eight", "0-7\n", 1},  {"not from 0", "1-3\n", 0},
      {"empty", "", 0},       {"missing", nullptr, 0},
  };
  for (const PresentCase& c : cases) {
    SCOPED_TRACE(c.name);
    BoardTree tree;
    if (c.content != nullptr) tree.write("/sys/devices/system/cpu/present", c.content);
    EXPECT_EQ(StressTest::GetCpuCore(), c.cpus);
  }
}

TEST(StressReaders, SensorFilesReadAsNumbersAndZeroWhenMissing) {
  BoardTree tree;
  int value = -1;
  EXPECT_FALSE(StressTest::GetCpuTemp(value));
  EXPECT_EQ(value, 0);
  EXPECT_FALSE(StressTest::GetGpuUsage(value = -1));
  EXPECT_EQ(value, 0);

  tree.write("/sys/class/thermal/thermal_zone0/temp", "48250\n");
  tree.write("/sys/kernel/debug/mali/utilization_gp_pp", "37\n");
  EXPECT_TRUE(StressTest::GetCpuTemp(value));
  EXPECT_EQ(value, 48250) << "passed on unscaled";
  EXPECT_TRUE(StressTest::GetGpuUsage(value));
  EXPECT_EQ(value, 37);

  // A file that holds no number is as good as none.
  tree.write("/sys/class/thermal/thermal_zone0/temp", "");
  tree.write("/sys/kernel/debug/mali/utilization_gp_pp", "busy\n");
  EXPECT_FALSE(StressTest::GetCpuTemp(value = -1));
  EXPECT_EQ(value, 0);
  EXPECT_FALSE(StressTest::GetGpuUsage(value = -1));
  EXPECT_EQ(value, 0);

  // cpu2 has no cpufreq file: 0 for it alone.
  for (int cpu : {0, 1, 3}) {
    tree.write("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/cpuinfo_cur_freq",
               std::to_string(600000 + cpu * 100000) + "\n");
  }
  std::atomic<int> clocks[4];
  for (auto& c : clocks) c = -1;
  EXPECT_TRUE(StressTest::GetCpuFrq(4, clocks));
  EXPECT_EQ(clocks[0], 600000);
  EXPECT_EQ(clocks[1], 700000);
  EXPECT_EQ(clocks[2], 0);
  EXPECT_EQ(clocks[3], 900000);
}

// One "cpu" line of /proc/stat: name, user, nice, system, idle, and the six
// further counters the kernel writes.
std::string stat_line(const std::string& name, unsigned long long user, unsigned long long nice,
                      unsigned long long system, unsigned long long idle) {
  return name + " " + std::to_string(user) + " " + std::to_string(nice) + " " + std::to_string(system) + " " +
         std::to_string(idle) + " 671 0 1073 0 0 0\n";
}

// The interrupt line is the longest of the file (about 1000 characters on
// these machines, more on a busy board).
std::string intr_line() {
  std::string line = "intr 123456789";
  for (int i = 0; i < 1500; ++i) line += " " + std::to_string(i % 7);
  return line + "\n";
}

std::vector<double> loads_of(const std::atomic<double>* out, int n) { return std::vector<double>(out, out + n); }

TEST(StressReaders, CpuLoadsFromTwoSamples) {
  BoardTree tree;
  StressTest stress;
  constexpr int kLines = 5;  // whole system and four CPUs
  std::atomic<double> out[kLines];
  for (auto& o : out) o = -1.0;

  // After weeks of uptime the counters and their sums no longer fit in 32
  // bits.
  constexpr unsigned long long kUser = 2147483000ULL;
  constexpr unsigned long long kIdle = 5000000000ULL;
  tree.write("/proc/stat", stat_line("cpu ", kUser, 0, 1000, kIdle) +      //
                               stat_line("cpu0", 100, 0, 100, 800) +        // 20 % since boot
                               stat_line("cpu1", 50, 0, 0, 950) +           //
                               stat_line("cpu2", 300, 0, 0, 700) +          //
                               stat_line("cpu3", 10, 0, 0, 90) +            //
                               intr_line() + "ctxt 987654321\nbtime 1700000000\n");
  ASSERT_TRUE(stress.GetCpuUsage(kLines, out));
  EXPECT_NEAR(out[1], 0.2, 1e-9) << "the first call measures from boot";
  EXPECT_NEAR(out[2], 0.05, 1e-9);

  // CPU 1 went offline: its line is gone and the lines after it move up.
  tree.write("/proc/stat", intr_line().substr(0, 40) + "\n" +                    // a stray short line
                               stat_line("cpu ", kUser + 300, 0, 1000, kIdle + 700) +  // 30 %
                               stat_line("cpu0", 150, 0, 150, 1700) +             // 100 of 1000
                               stat_line("cpu2", 500, 0, 0, 600) +                // busy beyond the total
                               stat_line("cpu3", 10, 0, 0, 90) +                  // no ticks at all
                               intr_line() + stat_line("cpu9", 1, 1, 1, 1));
  ASSERT_TRUE(stress.GetCpuUsage(kLines, out));
  const std::vector<double> loads = loads_of(out, kLines);
  EXPECT_NEAR(loads[0], 0.3, 1e-9);
  EXPECT_NEAR(loads[1], 0.1, 1e-9);
  EXPECT_EQ(loads[2], 0.0) << "offline CPU";
  EXPECT_EQ(loads[3], 0.0) << "a share above 1";
  EXPECT_EQ(loads[4], 0.0) << "an interval without ticks";

  // CPU 1 back: measured from where its counters stood.
  tree.write("/proc/stat", stat_line("cpu ", kUser + 300, 0, 1000, kIdle + 700) + stat_line("cpu1", 150, 0, 0, 1850));
  ASSERT_TRUE(stress.GetCpuUsage(kLines, out));
  EXPECT_NEAR(out[2], 0.1, 1e-9);

  tree.remove("/proc/stat");
  EXPECT_FALSE(stress.GetCpuUsage(kLines, out));
  EXPECT_EQ(loads_of(out, kLines), std::vector<double>(kLines, 0.0));
}

TEST(StressFrameStats, ValidFromTheFirstWholeSecondAndLongestFrameFromThen) {
  StressTest stress;
  const int64_t start = stress.m_startTime;
  struct Step {
    int64_t at;  // us after construction
    bool valid;
    int64_t frameTime;
    int64_t maxFrameTime;
  };
  const Step steps[] = {
      {16000, false, 16000, 0},
      {600000, false, 584000, 0},  // a long warm-up frame is not counted
      {1000000, true, 400000, 0},  // the frame that crosses the second makes it valid
      {1020000, true, 20000, 20000},
      {1060000, true, 40000, 40000},
      {1070000, true, 10000, 40000},
      {2500000, true, 1430000, 1430000},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at);
    const FrameStats& stats = stress.update(start + s.at);
    EXPECT_EQ(stats.valid, s.valid);
    EXPECT_EQ(stats.frameTime, s.frameTime);
    EXPECT_EQ(stats.maxFrameTime, s.maxFrameTime);
    EXPECT_EQ(stats.polygons, StressTest::s_polygonMax);
  }
}

}  // namespace
