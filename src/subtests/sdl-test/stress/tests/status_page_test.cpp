// The status page as drawn: whole frames of the application in an offscreen
// window, with the glyphs read back as text.
#include "stress_app.h"

#include <gtest/gtest.h>

#include "board_tree.h"
#include "recording_blitter.h"
#include "test_events.h"
#include "test_font.h"

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// The text lines the recorded glyphs spell, top to bottom; tabs and empty
// lines leave no glyphs.
std::vector<std::string> page_lines(const RecordingBlitter& blitter, const GlyphPrinter& printer) {
  std::map<std::tuple<int, int, int, int>, std::string> characters;
  for (const auto& [key, rect] : printer.m_glyphs) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
      if ((key >> shift) != 0) text += static_cast<char>((key >> shift) & 0xff);
    }
    characters[{rect.x, rect.y, rect.w, rect.h}] = text;
  }
  std::map<int, std::map<int, std::string>> rows;  // y, then x
  for (const RecordingBlitter::Quad& q : blitter.quads) {
    rows[q.dest.y][q.dest.x] = characters[{q.source.x, q.source.y, q.source.w, q.source.h}];
  }
  std::vector<std::string> lines;
  for (const auto& [y, row] : rows) {
    std::string line;
    for (const auto& [x, text] : row) line += text;
    lines.push_back(line);
  }
  return lines;
}

class StatusPage : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(install_test_font(tree_));
  }

  // One frame; the page's lines.
  std::vector<std::string> Frame(StressApp& app) {
    recorder_.quads.clear();
    app.m_stress.m_printer.m_glyphBlitter = &recorder_;
    app.Frame();
    return page_lines(recorder_, app.m_stress.m_printer);
  }

  // One frame; the page's lines but the frame-time line, which is checked
  // against the frame's record.
  std::vector<std::string> FigureLines(StressApp& app) {
    std::vector<std::string> lines = Frame(app);
    if (lines.size() < 3) return lines;
    const FrameStats& stats = app.m_stress.m_stats;
    if (stats.valid) {
      EXPECT_EQ(lines[2].rfind("Frame rendering: ", 0), 0u) << lines[2];
      EXPECT_NE(lines[2].find(" polygons: 10000 testmode: Variation"), std::string::npos) << lines[2];
    } else {
      EXPECT_EQ(lines[2], "Stabilizing values");
    }
    lines.erase(lines.begin() + 2);
    return lines;
  }

  BoardTree tree_;  // no stress-ng: frames run without load
  RecordingBlitter recorder_;
};

TEST_F(StatusPage, FiguresModeAndFrameTimes) {
  tree_.write("/sys/devices/system/cpu/present", "0-1\n");
  StressApp app;
  ASSERT_TRUE(app.Init());
  app.m_temperature = 47;
  app.m_gpuUsage = 63;
  app.m_elapsed = 3725;
  app.m_loads[0] = 0.5;
  app.m_loads[1] = 0.25;
  app.m_loads[2] = 1.0;
  app.m_clocks[0] = 1200000;
  app.m_clocks[1] = 816999;

  EXPECT_EQ(FigureLines(app),
            (std::vector<std::string>{"Aging Test", "[0001:02:05]", "GPU  Usage:  63%", "CPU  Temp: 47[\xE2\x84\x83]",
                                      "CPU  Usage:  50.00%", "CPU0 usage:  25.00%", "CPU1 usage: 100.00%",
                                      "CPU0 freq: 1200[MHz]", "CPU1 freq:  816[MHz]", "Channel: left"}));

  // From the first whole second on, frame times.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  FigureLines(app);
  EXPECT_TRUE(app.m_stress.m_stats.valid);

  app.HandleEvent(key_down(SDL_SCANCODE_POWER, SDLK_POWER));
  const std::vector<std::string> third = Frame(app);
  ASSERT_GE(third.size(), 3u);
  EXPECT_NE(third[2].find(" polygons: 10000 testmode: Continuous"), std::string::npos) << third[2];
}

TEST_F(StatusPage, WithoutACpuCountOnlyTheTotal) {
  StressApp app;  // no "present" file
  ASSERT_EQ(app.m_cpuCount, 0u);
  ASSERT_TRUE(app.Init());
  EXPECT_EQ(FigureLines(app),
            (std::vector<std::string>{"Aging Test", "[0000:00:00]", "GPU  Usage:   0%", "CPU  Temp:  0[\xE2\x84\x83]",
                                      "CPU  Usage:   0.00%", "Channel: left"}));
}

}  // namespace
