// The picture sequence of the panel and image tests, without GL: what is
// drawn, what is answered and how the backlight moves, event by event.
#include "pattern_pages.h"
#include "sequence_script.h"

#include <gtest/gtest.h>

#include "board_tree.h"
#include "disp.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

// Plays the display driver for this test program: records every level.
std::vector<unsigned long> g_levels;
int disp_set_backlight(int, unsigned long level) {
  g_levels.push_back(level);
  return 0;
}

namespace {

class PatternPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.write("/dev/disp", "");
    g_levels.clear();
  }
  BoardTree tree_;
};

TEST_F(PatternPagesTest, OperatorScripts) {
  struct Case {
    const char* name;
    bool slideshow, locked;
    const char* script;
    const char* pages;
    const char* out;
  };
  const Case cases[] = {
      {"pattern 0 comes by itself", false, false, ".", "p0 ", ""},
      {"confirm during the first fall changes nothing", false, false, "c.", "p0 ", ""},
      {"five confirms, then Up and confirm answer Yes", false, false, ".c.c.c.c.c.uc", "p0 p1 p2 p3 p4 p5 Q ",
       "Result: Success\n"},
      {"confirm alone answers No", false, false, ".c.c.c.c.c.c", "p0 p1 p2 p3 p4 p5 Q ", "Result: Failed\n"},
      {"Down after Up answers No", false, false, ".c.c.c.c.c.udc", "p0 p1 p2 p3 p4 p5 Q ", "Result: Failed\n"},
      {"the stick selects on the question page", false, false, ".c.c.c.c.c.ac", "p0 p1 p2 p3 p4 p5 Q ",
       "Result: Success\n"},
      {"Up before the question selects nothing", false, false, "u.c.c.c.c.c.c", "p0 p1 p2 p3 p4 p5 Q ",
       "Result: Failed\n"},
      {"Escape before the question fails", false, false, ".c.e", "p0 p1 ", "Result: Failed\n"},
      {"quit fails", false, false, ".q", "p0 ", "Result: Failed\n"},
      {"slideshow repeats patterns 0 to 4 and asks nothing", true, false, ".c.c.c.c.c.c.", "p0 p1 p2 p3 p4 p0 p1 ",
       ""},
      {"slideshow ends with Escape", true, false, ".c.c.c.c.c.c.c.c.e", "p0 p1 p2 p3 p4 p0 p1 p2 p3 ",
       "Result: Failed\n"},
      {"locked question page takes no answer", false, true, ".c.c.c.c.c.ucdcac", "p0 p1 p2 p3 p4 p5 Q ", ""},
      {"locked question page still fails on Escape", false, true, ".c.c.c.c.c.uce", "p0 p1 p2 p3 p4 p5 Q ",
       "Result: Failed\n"},
      // One result line a run, whatever comes after it in the same batch.
      {"Escape then confirm", false, false, ".c.c.c.c.c.uec", "p0 p1 p2 p3 p4 p5 Q ", "Result: Failed\n"},
      {"confirm then Escape", false, false, ".c.c.c.c.c.uce", "p0 p1 p2 p3 p4 p5 Q ", "Result: Success\n"},
      {"quit then confirm", false, false, ".c.c.c.c.c.uqc", "p0 p1 p2 p3 p4 p5 Q ", "Result: Failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sequence sequence(c.slideshow, c.locked);
    testing::internal::CaptureStdout();
    sequence.Play(c.script);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(sequence.view_.pages, c.pages);
    EXPECT_EQ(sequence.app_.m_done, *c.out != '\0');
  }
}

// The statistics line stays "Stabilizing values" up to the last picture and
// counts from the first question page on.
TEST_F(PatternPagesTest, StatisticsBecomeValidWithTheQuestion) {
  Sequence sequence(false, false);
  sequence.Play(".c.c.c.c.c");
  EXPECT_FALSE(sequence.pages_.m_stats.m_valid);
  EXPECT_FALSE(sequence.pages_.m_questionShown);
  sequence.Play(".");
  EXPECT_TRUE(sequence.pages_.m_questionShown);
  EXPECT_TRUE(sequence.pages_.m_stats.m_valid);
  EXPECT_EQ(sequence.pages_.m_stats.m_count, 0);
  EXPECT_EQ(sequence.pages_.WaitTime(), 0);  // redrawn on every iteration from now on
}

// Each picture is drawn at the dimmest level and brightened to the full one:
// over a whole run the driver sees 100 and 250 once per picture, and every
// level between, one step at a time.
TEST_F(PatternPagesTest, FullRunRampsTheBacklightOncePerPicture) {
  Sequence sequence(false, false);
  sequence.Play(".c.c.c.c.c.");
  ASSERT_TRUE(sequence.pages_.m_questionShown);

  ASSERT_EQ(g_levels.size(), 6u * 300u);
  EXPECT_EQ(std::count(g_levels.begin(), g_levels.end(), 100u), 6);
  EXPECT_EQ(std::count(g_levels.begin(), g_levels.end(), 250u), 6);
  EXPECT_EQ(g_levels.front(), 249u);
  EXPECT_EQ(g_levels.back(), 250u);
  for (size_t i = 1; i < g_levels.size(); ++i) {
    const long change = static_cast<long>(g_levels[i]) - static_cast<long>(g_levels[i - 1]);
    ASSERT_TRUE(change == 1 || change == -1) << "step " << i;
  }
}

TEST_F(PatternPagesTest, MissingDriverIsReportedAtEveryLevelChange) {
  tree_.remove("/dev/disp");
  Sequence sequence(false, false);
  testing::internal::CaptureStdout();
  sequence.Play(".");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(sequence.view_.pages, "p0 ");  // the test goes on

  std::string expected;
  for (int i = 0; i < 300; ++i) expected += "cann't open device /dev/disp\n";
  EXPECT_EQ(out, expected);
  EXPECT_TRUE(g_levels.empty());
}

TEST(BrightnessRamp, LevelsRunDownAndUpAgain) {
  BoardTree tree;
  tree.write("/dev/disp", "");
  g_levels.clear();
  BrightnessRamp ramp;
  ramp.m_pauseUs = 0;
  std::vector<int> returned;
  for (int i = 0; i < 302; ++i) returned.push_back(ramp.Step());
  EXPECT_EQ(returned[0], 249);
  EXPECT_EQ(returned[148], 101);
  EXPECT_EQ(returned[149], 100);
  EXPECT_EQ(returned[150], 101);
  EXPECT_EQ(returned[298], 249);
  EXPECT_EQ(returned[299], 250);
  EXPECT_EQ(returned[300], 249);  // and down again
  EXPECT_EQ(returned[301], 248);
  EXPECT_EQ(g_levels.size(), 302u);  // every step changed the level
}

// The pause keeps a half ramp visible: 150 steps take at least 0.45 s.
TEST(BrightnessRamp, HalfRampTakesItsTime) {
  BoardTree tree;
  tree.write("/dev/disp", "");
  BrightnessRamp ramp;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 150; ++i) ramp.Step();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
  EXPECT_EQ(ramp.m_curr, 100);
}

}  // namespace
