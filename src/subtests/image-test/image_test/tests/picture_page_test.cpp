// The HDMI image test's page text: the statistics line, the question and the
// answers, and no channel line (it plays no sound).
#include "picture_app.h"

#include <gtest/gtest.h>

#include "page_recorder.h"

#include <regex>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

using PicturePage = PageTest<GraphicsApp>;

TEST_F(PicturePage, StatisticsQuestionAndAnswers) {
  // The last picture: the statistics are not valid yet.
  EXPECT_EQ(Render(), (Lines{"HDMI Image Test", "", "Stabilizing values", "",
                             "Do you see a colored background on screen ?", "",
                             "Select an option and push A button to confirm:", "Yes", "-> No"}));
  EXPECT_EQ(page_.blitter.quads.front().dest.x, 60);
  EXPECT_EQ(page_.blitter.quads.front().dest.y, 40);
  EXPECT_EQ(rgb(page_.ColorOfGlyph('N')), "0,255,0");  // selected
  EXPECT_EQ(rgb(page_.ColorOfGlyph('Y')), "255,255,255");

  // The question page: frame times, counted from its first page.
  app_.m_pages.m_stats.Restart();
  app_.m_selection = true;
  Render();
  const Lines lines = Render();
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(Frame rendering: +\d+\.\dms \(max: +\d+\.\dms\)01)")))
      << lines[2];
  EXPECT_EQ(lines[4], "Do you see a colored background on screen ?");
  EXPECT_EQ(lines[7], "-> Yes");
  EXPECT_EQ(lines[8], "No");
  EXPECT_EQ(rgb(page_.ColorOfGlyph('-')), "255,255,255");  // the marker in the title colour
  EXPECT_EQ(rgb(page_.ColorOfGlyph('Y')), "0,255,0");
  EXPECT_EQ(rgb(page_.ColorOfGlyph('N')), "255,255,255");
}

}  // namespace
