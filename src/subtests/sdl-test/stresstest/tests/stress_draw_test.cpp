// Drawing through a real GL ES context: the fan stays in the middle of the
// screen, and the status text stands upright even on a portrait panel.
#include "stress_test.h"

#include <gtest/gtest.h>

#include "board_tree.h"
#include "gl_fixture.h"
#include "test_font.h"

#include <memory>

namespace {

class StressDraw : public GlFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(install_test_font(tree_)); }
  // The GL objects go while the context still exists.
  void TearDown() override {
    stress_.reset();
    GlFixture::TearDown();
  }

  // A window of width x height with the drawing set up, cleared to black.
  void Start(int width, int height) {
    Open(width, height);
    stress_ = std::make_unique<StressTest>();
    ASSERT_NE(stress_->Init(nullptr, width, height), nullptr);
    Clear(0, 0, 0);
  }

  // Lit pixels outside `inside`.
  int LitOutside(const SDL_Rect& inside) const {
    return Lit({0, 0, width_, height_}) - Lit(inside);
  }

  BoardTree tree_;
  std::unique_ptr<StressTest> stress_;
};

TEST_F(StressDraw, FanCoversTheMiddleHalfOnly) {
  ASSERT_NO_FATAL_FAILURE(Start(400, 300));
  StressTest& stress = *stress_;
  stress.update();
  stress.render();
  ReadBack();
  // Clip space [-0.5, 0.5) in both directions: the middle half of each side.
  const SDL_Rect middle = {100, 75, 200, 150};
  EXPECT_GT(Lit(middle), 200 * 150 / 10);
  EXPECT_EQ(LitOutside(middle), 0);
}

TEST_F(StressDraw, TextStandsUprightOnAPortraitPanel) {
  ASSERT_NO_FATAL_FAILURE(Start(300, 400));
  StressTest& stress = *stress_;
  GlyphPrinter& printer = stress.m_printer;
  printer.SetPen(60, 20);
  printer.Print("Aging Test");
  const int textWidth = printer.m_penX - 60;
  stress.m_blitter.Flush();
  ReadBack();
  // Laid out left to right from the pen, in the panel's own pixels.
  const SDL_Rect line = {60, 20, textWidth, printer.m_lineHeight};
  EXPECT_GT(Lit(line), 50);
  EXPECT_EQ(LitOutside(line), 0);
}

TEST_F(StressDraw, RandomTextStaysOffTheTopLeftMargin) {
  ASSERT_NO_FATAL_FAILURE(Start(400, 300));
  StressTest& stress = *stress_;
  stress.update();
  stress.drawText();
  stress.m_blitter.Flush();
  ReadBack();
  const SDL_Rect space = stress.m_printer.m_glyphs.at(' ');
  const SDL_Rect field = {5 * space.w, 5 * space.h, width_ - 5 * space.w, height_ - 5 * space.h};
  EXPECT_GT(Lit(field), 1000);
  EXPECT_EQ(LitOutside(field), 0);
}

}  // namespace
