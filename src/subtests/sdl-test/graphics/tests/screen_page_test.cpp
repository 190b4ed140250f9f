// The display test's page text: the statistics line, the channel, the
// question and the prompt on two lines each, and the answers.
#include "screen_app.h"

#include <gtest/gtest.h>

#include "page_recorder.h"

#include <regex>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

using ScreenPage = PageTest<GraphicsApp>;

TEST_F(ScreenPage, StatisticsChannelQuestionAndAnswers) {
  EXPECT_EQ(Render(), (Lines{"Display Test", "", "Stabilizing values", "", "Channel: left", "",
                             "Do you see a colored star on screen", " and hear some sound?", "",
                             "Select an option and push A button", " to confirm:", "Yes", "-> No"}));
  EXPECT_EQ(page_.blitter.quads.front().dest.x, 60);
  EXPECT_EQ(page_.blitter.quads.front().dest.y, 40);
  EXPECT_EQ(rgb(page_.ColorOfGlyph('N')), "128,255,0");  // selected
  EXPECT_EQ(rgb(page_.ColorOfGlyph('Y')), "255,255,255");

  // The next frame falls into the run's second second: it still settles, and
  // the frames after it show their times, counted from there.
  app_.m_stats.m_start -= 1000000;
  EXPECT_EQ(Render()[2], "Stabilizing values");
  app_.m_audio.m_current = 1;
  app_.m_selection = true;
  Render();
  const Lines lines = Render();
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(Frame rendering: +\d+\.\dms \(max: +\d+\.\dms\)01)")))
      << lines[2];
  EXPECT_EQ(lines[4], "Channel: right");
  EXPECT_EQ(lines[11], "-> Yes");
  EXPECT_EQ(lines[12], "No");
  EXPECT_EQ(rgb(page_.ColorOfGlyph('-')), "255,255,255");  // the marker in white
  EXPECT_EQ(rgb(page_.ColorOfGlyph('Y')), "128,255,0");
  EXPECT_EQ(rgb(page_.ColorOfGlyph('N')), "255,255,255");
}

}  // namespace
