// Start-up of an application class against framebuffers of any size.
#include "kit_sample_app.h"

#include <gtest/gtest.h>

#include "board_tree.h"
#include "fb_size_file.h"
#include "test_font.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Before each test, SetUp points SDL at the offscreen video and dummy audio drivers and links a
// font into the board tree. If the font cannot be installed, the test stops at once.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(install_test_font(tree));
  }
  // The board tree that the tests write into, for example /dev/fb0 for each case.
  BoardTree tree;
};

// Applies the x/y part of a column-major 4x4 matrix to the point (x, y, 0, 1). For example, the
// identity keeps (1,0), and a quarter turn maps (1,0) to about (0,-1).
void map_point(const float m[16], float x, float y, float* outX, float* outY) {
  *outX = m[0] * x + m[4] * y + m[12];
  *outY = m[1] * x + m[5] * y + m[13];
}

TEST_F(Startup, SizesTheScreenFromTheFramebuffer) {
  struct Case {
    const char* name;
    const char* fb0;  // nullptr: no "/dev/fb0"
    const char* messages;
    int width, height;
  };
  // A missing device and content that is not a size both fall back to 1280x720, but only the
  // missing device also logs an open error. The two panel sizes are used as given.
  const Case cases[] = {
      {"no framebuffer device", nullptr,
       "ERROR: could not open display device\ninfo: fallback to default resolution\n"
       "info: running in 1280x720 mode\n",
       1280, 720},
      {"size query fails", "not a framebuffer",
       "info: fallback to default resolution\ninfo: running in 1280x720 mode\n", 1280, 720},
      {"portrait panel", "720x1280", "info: running in 720x1280 mode\n", 720, 1280},
      {"landscape panel", "1024x600", "info: running in 1024x600 mode\n", 1024, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets or removes /dev/fb0 itself, so that no file from the previous case leaks into
    // this one.
    if (c.fb0 != nullptr) tree.write("/dev/fb0", c.fb0);
    else tree.remove("/dev/fb0");

    KitSampleApp app;
    // Only Init's stderr is captured, so the messages must match exactly, with nothing extra.
    testing::internal::CaptureStderr();
    const bool ok = app.Init();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
    ASSERT_TRUE(ok);
    EXPECT_EQ(app.m_width, c.width);
    EXPECT_EQ(app.m_height, c.height);
    int w = 0, h = 0;
    SDL_GetWindowSize(app.m_window, &w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_STREQ(SDL_GetWindowTitle(app.m_window), "Kit Sample");

    // Text always lies along the long side; both matrices follow the panel.
    EXPECT_EQ(app.m_blitter.m_screenWidth, std::max(c.width, c.height));
    EXPECT_EQ(app.m_blitter.m_screenHeight, std::min(c.width, c.height));
    float x, y;
    for (const float* m : {app.m_colorMvp, app.m_blitter.m_mvp}) {
      map_point(m, 1, 0, &x, &y);
      // In landscape (width >= height) the matrix is the identity, so (1,0) stays at (1,0). In
      // portrait it turns to (0,-1). Adding the bool to 0.0f gives 1 or 0.
      EXPECT_NEAR(x, 0.0f + (c.width >= c.height), 1e-6);
      EXPECT_NEAR(y, c.width >= c.height ? 0.0f : -1.0f, 1e-6);
    }
    // A positive line height shows that the installed font was loaded.
    EXPECT_GT(app.m_printer.m_lineHeight, 0);
  }
}

// The question page: the marker shows only before the selected answer, the
// answers stay aligned, the selected one is green.
TEST_F(Startup, DrawsTheQuestionPage) {
  KitSampleApp app;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(app.Init());
  // The start-up messages are dropped; only the drawing's output is checked below.
  testing::internal::GetCapturedStderr();

  const int line = app.m_printer.m_lineHeight;
  int markerWidth = 0;
  // The marker's width is the sum of the glyph widths of '-', '>' and ' '.
  for (char c : std::string("-> ")) markerWidth += app.m_printer.m_glyphs.at(static_cast<uint32_t>(c)).w;
  // Title, blank, channel, blank, question, then the answers.
  const int yesY = 40 + 5 * line;
  // For example, with a 20-pixel line, yesY is 40 + 100 = 140 and noY is 160.
  const int noY = yesY + line;
  const int answerX = 60 + markerWidth;

  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "Yes selected" : "No selected");
    app.m_selection = yes;
    testing::internal::CaptureStderr();
    app.DrawQuestionPage();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no GL errors";

    // Four bytes per pixel, for RGBA.
    std::vector<uint8_t> pixels(static_cast<size_t>(app.m_width) * app.m_height * 4);
    glReadPixels(0, 0, app.m_width, app.m_height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // Ink in a box of the page (top-down), split by colour.
    auto ink = [&](int x0, int y0, int w, int h, int* white, int* green) {
      *white = *green = 0;
      for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
          // glReadPixels returns rows bottom-up, so page row y is read from row height-1-y.
          const uint8_t* p = &pixels[(static_cast<size_t>(app.m_height - 1 - y) * app.m_width + x) * 4];
          // Ink whose red is more than half its green counts as white. Anything else that passes
          // the background test counts as green.
          if (p[1] < 32) continue;  // background
          if (p[0] * 2 > p[1]) ++*white;  // white or its grey edges
          else ++*green;
        }
    };
    int white, green;
    ink(60, yesY, markerWidth, line, &white, &green);
    EXPECT_EQ(white > 0, yes) << "marker before Yes";
    ink(60, noY, markerWidth, line, &white, &green);
    EXPECT_EQ(white > 0, !yes) << "marker before No";
    ink(answerX, yesY, 60, line, &white, &green);
    EXPECT_GT(yes ? green : white, 0);
    EXPECT_EQ(yes ? white : green, 0);
    ink(answerX, noY, 60, line, &white, &green);
    EXPECT_GT(yes ? white : green, 0);
    EXPECT_EQ(yes ? green : white, 0);
    // Nothing left of the pen's start.
    ink(0, 0, 60, app.m_height, &white, &green);
    // The whole column strip left of x = 60 must hold no ink at all.
    EXPECT_EQ(white + green, 0);
  }
}

}  // namespace
