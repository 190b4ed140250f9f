// Whole frames of the aging test in an offscreen window, as they reach the
// screen: the background flips between black and white from one loop pass to
// the next, and a frame that the schedule drops is never shown.
#include "stress_app.h"

#include <gtest/gtest.h>

#include "board_tree.h"
#include "fb_size_file.h"
#include "test_font.h"

#include <dlfcn.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// While set, every swap records the loop pass and the background it shows.
StressApp* g_app = nullptr;
std::vector<std::pair<int, std::string>> g_shown;

std::string colour_name(const unsigned char* p) {
  if (p[0] == 0 && p[1] == 0 && p[2] == 0) return "black";
  if (p[0] == 255 && p[1] == 255 && p[2] == 255) return "white";
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

}  // namespace

// The program's buffer swaps come here first, then go on to SDL's. The
// bottom-left pixel is background: the text starts 60 pixels in, the fan
// covers the middle only.
extern "C" void SDL_GL_SwapWindow(SDL_Window* window) {
  if (g_app != nullptr) {
    unsigned char pixel[4] = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    g_shown.emplace_back(g_app->m_frames, colour_name(pixel));
  }
  using Swap = void (*)(SDL_Window*);
  static const auto real = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "SDL_GL_SwapWindow"));
  real(window);
}

namespace {

TEST(SoakFrames, BackgroundFlipsEveryPassAndDroppedFramesAreNotShown) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  BoardTree tree;  // no stress-ng: the schedule's loads start nothing
  ASSERT_TRUE(install_test_font(tree));
  // A small screen: Mesa's software renderer fills the fan in no time.
  tree.write("/dev/fb0", "160x120");
  StressApp app;
  ASSERT_TRUE(app.Init());

  // Past the first load phase, two frames before a display pause: two shown,
  // the pause's 31 dropped, two shown again.
  app.m_schedule.phase = StressSchedule::s_phaseFrames;
  app.m_schedule.pause = StressSchedule::s_pauseShown - 2;
  const int dropped = StressSchedule::s_pauseCycle - StressSchedule::s_pauseShown;
  g_app = &app;
  for (int pass = 0; pass < 2 + dropped + 2; ++pass) app.Frame();
  g_app = nullptr;

  EXPECT_EQ(g_shown, (std::vector<std::pair<int, std::string>>{
                         {1, "white"}, {2, "black"}, {3 + dropped, "black"}, {4 + dropped, "white"}}));
}

}  // namespace
