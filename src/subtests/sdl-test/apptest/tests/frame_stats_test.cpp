// Frame statistics of the question pages.
#include "frame_stats.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kStart = 5000000000u;  // any monotonic start

// Pages of the panel and image tests: not valid until the question shows,
// then frame times and the longest among them since.
TEST(FrameStats, PageStatisticsCountFromTheQuestion) {
  FrameStats stats(kStart);
  stats.Measure(kStart + 900000);  // the last picture, long after start
  EXPECT_EQ(stats.Line(), "Stabilizing values\n\n");
  stats.EndPage(kStart + 900000);
  EXPECT_EQ(stats.m_longest, 0u);  // not counted while not valid

  stats.Restart();
  uint64_t now = kStart + 900000;
  for (uint64_t frame : {16600u, 40250u, 5000u}) {
    now += frame;
    stats.Measure(now);
    stats.EndPage(now);
  }
  stats.Measure(now + 12345);
  EXPECT_EQ(stats.Line(), "Frame rendering: 12.3ms (max: 40.2ms)\t03\n\n");
}

// The display test: frames counted per whole second of run time, valid from
// the first whole second on.
TEST(FrameStats, FrameStatisticsCountPerSecond) {
  FrameStats stats(kStart);
  uint64_t now = kStart;
  auto frame = [&](uint64_t us) {
    now += us;
    stats.Measure(now);
    stats.EndFrame(now);
  };
  for (int i = 0; i < 9; ++i) frame(100000);  // up to 0.9 s: settling
  EXPECT_FALSE(stats.m_valid);
  EXPECT_EQ(stats.m_count, 9);
  frame(150000);  // 1.05 s: the first whole second
  EXPECT_TRUE(stats.m_valid);
  EXPECT_EQ(stats.m_count, 0);
  EXPECT_EQ(stats.m_longest, 0u);
  frame(300000);
  frame(20000);
  EXPECT_EQ(stats.m_count, 2);
  EXPECT_EQ(stats.m_longest, 300000u);
  frame(700000);  // 2.07 s
  EXPECT_EQ(stats.m_count, 0);
  EXPECT_EQ(stats.m_longest, 700000u);
  EXPECT_EQ(stats.Line(), "Frame rendering: 700.0ms (max: 700.0ms)\t00\n\n");
}

}  // namespace
