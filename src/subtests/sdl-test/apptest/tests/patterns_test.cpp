// The test pictures' bars and the question page's fixed lines, as data.
#include "patterns.h"
#include "question_page.h"

#include <gtest/gtest.h>

#include "page_recorder.h"

#include <string>
#include <vector>

namespace {

// Compares the three channels exactly; the expected colours here are whole 0 or 1 values, so no
// tolerance is needed.
bool same(const BarColor& a, const BarColor& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// Each case fixes a pattern's bar count and end colours; indices 5, 6 and -1 all expect one black
// bar, so any index outside 0 to 4 must give that.
TEST(Patterns, SequenceOfPictures) {
  const BarColor red{1, 0, 0}, green{0, 1, 0}, blue{0, 0, 1}, white{1, 1, 1}, black{0, 0, 0};
  struct Case {
    int index;
    size_t bars;
    BarColor first, last;
  };
  const Case cases[] = {
      {0, 8, red, black},  {1, 20, black, white}, {2, 1, white, white}, {3, 1, black, black},
      {4, 3, red, blue},   {5, 1, black, black},  {6, 1, black, black}, {-1, 1, black, black},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("pattern " + std::to_string(c.index));
    const std::vector<BarColor>& bars = pattern_bars(c.index);
    ASSERT_EQ(bars.size(), c.bars);
    EXPECT_TRUE(same(bars.front(), c.first));
    EXPECT_TRUE(same(bars.back(), c.last));
  }
  // Pattern 0 runs red, green, blue, magenta, cyan, yellow, white, black: the table checks the
  // ends and this loop the six between; pattern 4 is red, green, blue.
  const std::vector<BarColor>& eight = pattern_bars(0);
  const BarColor middle[] = {green, blue, {1, 0, 1}, {0, 1, 1}, {1, 1, 0}, white};
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(same(eight[i + 1], middle[i])) << i;
  EXPECT_TRUE(same(pattern_bars(4)[1], green));

  // The grey ramp rises in steps of 1/19 to exactly white.
  const std::vector<BarColor>& grey = pattern_bars(1);
  // Bar 19 is the white end already checked by the case table; bar i has level i/19, so bar 19
  // would be 19/19 = 1.
  for (int i = 0; i < 19; ++i) {
    EXPECT_FLOAT_EQ(grey[i].r, i / 19.0f) << i;
    EXPECT_TRUE(grey[i].r == grey[i].g && grey[i].g == grey[i].b);
  }
}

// Bars side by side across clip space, two triangles each, bar 0 on the left.
TEST(Patterns, BarsCoverTheScreenSideBySide) {
  for (int index : {0, 1, 2, 4}) {
    const std::vector<BarColor>& colors = pattern_bars(index);
    const size_t n = colors.size();
    std::vector<float> positions, vertexColors;
    bar_vertices(colors, positions, vertexColors);
    // Each bar is two triangles of three vertices: 6 vertices times 2 position floats gives 12,
    // times 3 colour floats gives 18.
    ASSERT_EQ(positions.size(), 12 * n);
    ASSERT_EQ(vertexColors.size(), 18 * n);
    for (size_t i = 0; i < n; ++i) {
      const float* p = &positions[12 * i];
      // p[0] is the first vertex's x and p[4] the third's; with n = 8, bar 2 spans -1 + 4/8 = -0.5
      // to -1 + 6/8 = -0.25.
      const float left = p[0], right = p[4];
      EXPECT_NEAR(left, -1 + 2.0f * i / n, 1e-6) << i;
      EXPECT_NEAR(right, -1 + 2.0f * (i + 1) / n, 1e-6) << i;
      // Vertex order is top-left, bottom-left, bottom-right, then top-left, top-right,
      // bottom-right, compared exactly.
      const float expected[12] = {left, 1, left, -1, right, -1, left, 1, right, 1, right, -1};
      for (int k = 0; k < 12; ++k) EXPECT_EQ(p[k], expected[k]) << "bar " << i << " value " << k;
      for (int v = 0; v < 6; ++v) {
        EXPECT_TRUE(same({vertexColors[18 * i + 3 * v], vertexColors[18 * i + 3 * v + 1],
                          vertexColors[18 * i + 3 * v + 2]},
                         colors[i]));
      }
      if (i > 0) {
        EXPECT_EQ(left, positions[12 * (i - 1) + 4]);  // no gap between bars
      }
    }
    EXPECT_EQ(positions.front(), -1.0f);
    // positions[12n - 2] is the x of the last bar's last vertex, its bottom-right corner, which
    // must reach exactly 1.
    EXPECT_EQ(positions[12 * n - 2], 1.0f);
  }
}

// Channel 0 prints as left and 1 as right, any other number as itself; with a null title, neither
// the title nor the blank line after it is drawn, so the first text starts 40 pixels lower, at y
// 80.
TEST(QuestionPage, TitleChannelAndAnswers) {
  struct Case {
    const char* title;
    int channel;
    bool yes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"Test 50%s", 0, true, {"Test 50%s", "", "Channel: left", "", "Pick:", "-> Yes", "No"}},
      {nullptr, 1, false, {"Channel: right", "", "Pick:", "Yes", "-> No"}},
      {"T", 2, false, {"T", "", "Channel: 2", "", "Pick:", "Yes", "-> No"}},
      {"T", -1, false, {"T", "", "Channel: -1", "", "Pick:", "Yes", "-> No"}},
  };
  for (const Case& c : cases) {
    PageRecorder page;
    // The title comes back verbatim with its "%s", so it is not read as a format string.
    page_title(page.printer, kPageWhite, c.title);
    page_channel(page.printer, c.channel);
    page_answers(page.printer, "Pick:\n", c.yes, kPageWhite, kSelectedLime, {1, 2, 3, 255});
    EXPECT_EQ(page.Lines(), c.lines);
    EXPECT_EQ(page.blitter.quads.front().dest.x, 60);
    EXPECT_EQ(page.blitter.quads.front().dest.y, c.title != nullptr ? 40 : 80);
    // The answer that is not selected is drawn in the last colour passed, whose red is 1.
    EXPECT_EQ(page.ColorOf(c.yes ? "No" : "Yes").r, 1);
  }
}

}  // namespace
