// The loop with a real window (SDL's offscreen driver, GL ES on Mesa's
// software renderer).
#include "wq_subtest.h"

#include "board_tree.h"
#include "loop_harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Uses SDL's offscreen driver; the screen is reinitialised per test and cancel turned off, since
// subtest_init keeps it.
class SubtestWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    install_test_font(tree_);
    subtest_init("Window", nullptr, 0);
    subtest_enable_cancel(0);
  }

  BoardTree tree_;
};

// Atomics: written by on_frame on the loop thread, read on the driver thread.
struct Sizes {
  std::atomic<int> output_w{0}, output_h{0}, logical_w{0}, logical_h{0};
};

// The renderer is null when creation failed; then the last sizes are kept.
void record_sizes(Sizes* sizes, SDL_Renderer* renderer) {
  if (renderer == nullptr) return;
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer, &w, &h);
  sizes->output_w = w;
  sizes->output_h = h;
  SDL_RenderGetLogicalSize(renderer, &w, &h);
  sizes->logical_w = w;
  sizes->logical_h = h;
}

// The 720 request waits until the loop accepts events; the 1080 request is made while the loop
// runs and is posted at once.
TEST_F(SubtestWindow, RecreatesTheWindowAt720Then1080) {
  Sizes sizes;
  probe().on_frame = [&](SDL_Renderer* r, int) { record_sizes(&sizes, r); };
  subtest_change_resolution(720);
  LoopOutcome out = run_loop([&](LoopDriver& d) {
    d.wait_frames(2);
    EXPECT_EQ(sizes.output_w.load(), 1280);
    EXPECT_EQ(sizes.output_h.load(), 720);
    EXPECT_GT(subtest_get_resolution(), 0);

    subtest_change_resolution(1080);
    d.wait_frames(3);
    EXPECT_EQ(sizes.output_w.load(), 1920);
    EXPECT_EQ(sizes.output_h.load(), 1080);
    update_loop();
  });
  // The logical size stays 1280x720 because every new renderer gets the same logical size.
  EXPECT_EQ(sizes.logical_w.load(), 1280);
  EXPECT_EQ(sizes.logical_h.load(), 720);
  EXPECT_NE(out.err.find("Running on 1280x720\n"), std::string::npos);
  EXPECT_NE(out.err.find("Running on 1920x1080\n"), std::string::npos);
  EXPECT_EQ(out.err.find("[ERROR]"), std::string::npos) << out.err;
  EXPECT_EQ(count_of(out.err, "Result: Failed\n"), 1);
  EXPECT_EQ(out.rc, -1);
}

// The expected size uses the loop's own rule, display 0 height of 1080 or more; SDL_Quit lets the
// loop's SDL_Init start afresh.
TEST_F(SubtestWindow, AutomaticHeightFollowsDisplayZero) {
  SDL_Init(SDL_INIT_VIDEO);
  SDL_Rect bounds = {};
  SDL_GetDisplayBounds(0, &bounds);
  SDL_Quit();
  const std::string expected = bounds.h >= 1080 ? "Running on 1920x1080\n" : "Running on 1280x720\n";

  subtest_change_resolution(SUBTEST_RESOLUTION_AUTO);
  LoopOutcome out = run_loop([](LoopDriver& d) {
    d.wait_frames(2);
    update_loop();
  });
  EXPECT_EQ(count_of(out.err, "Running on "), 1);
  EXPECT_NE(out.err.find(expected), std::string::npos) << out.err;
}

// Pixels of `area` (ARGB) whose colour differs from `colour`, or -1.
int pixels_unlike(SDL_Renderer* renderer, const SDL_Rect& area, Uint32 colour) {
  std::vector<Uint32> pixels(static_cast<size_t>(area.w * area.h));
  // The pitch is area.w * 4 bytes, one ARGB8888 pixel each.
  if (SDL_RenderReadPixels(renderer, &area, SDL_PIXELFORMAT_ARGB8888, pixels.data(), area.w * 4) != 0) {
    ADD_FAILURE() << SDL_GetError();
    return -1;
  }
  int unlike = 0;
  // Alpha is forced to opaque so only the colour is compared.
  for (Uint32 p : pixels) unlike += (p | 0xFF000000u) != colour ? 1 : 0;
  return unlike;
}

// Pixels of the status row right of where a short status ends that differ
// from the background.
int marks_right_of_short_status(SDL_Renderer* renderer, int status_row) {
  // The strip starts at x 400; the test asserts that a 60-character status reaches into it, and
  // that "ok" no longer does.
  const SDL_Rect strip = {400, status_row * SDL_PRINTF_ROW_PIXELS, 500, SDL_PRINTF_ROW_PIXELS};
  return pixels_unlike(renderer, strip, 0xFF000000u);
}

// A corner of the screen that the frame itself leaves empty.
const SDL_Rect kCorner = {1200, 640, 60, 60};
// Set on the test thread, read by the stress hook on the loop thread.
std::atomic<bool> paint_corner{false};

// Strong definition over the weak one in wq_subtest.cpp; draw_frame calls it after clearing and
// before any text.
extern "C" void subtest_gpu_stress(SDL_Renderer* renderer) {
  if (renderer == nullptr || !paint_corner.load()) return;
  SDL_SetRenderDrawColor(renderer, 255, 0, 0, 255);
  SDL_RenderFillRect(renderer, &kCorner);
}

TEST_F(SubtestWindow, AShorterStatusLeavesNothingOfTheLongerOne) {
  std::atomic<int> marks{-1};
  probe().on_frame = [&](SDL_Renderer* r, int row) {
    // The program rows start right below the status row.
    if (r != nullptr) marks = marks_right_of_short_status(r, row - 1);
  };
  subtest_change_resolution(720);
  LoopOutcome out = run_loop([&](LoopDriver& d) {
    subtest_update_status(std::string(60, 'W').c_str());
    d.wait_frames(3);
    EXPECT_GT(marks.load(), 0) << "the long status is not where it is looked for";
    subtest_update_status("ok");
    d.wait_frames(3);
    // Zero because draw_frame clears the whole frame before drawing the shorter status.
    EXPECT_EQ(marks.load(), 0) << "pieces of the old status are left";
    update_loop();
  });
  EXPECT_EQ(out.rc, -1);
}

TEST_F(SubtestWindow, TheStressHookDrawsOnTheClearedFrame) {
  std::atomic<int> unlike{-1};
  probe().on_frame = [&](SDL_Renderer* r, int) {
    // on_frame runs later in the same frame than the stress hook, before the frame is presented.
    if (r != nullptr) unlike = pixels_unlike(r, kCorner, 0xFFFF0000u);
  };
  paint_corner = true;
  subtest_change_resolution(720);
  LoopOutcome out = run_loop([&](LoopDriver& d) {
    d.wait_frames(3);
    EXPECT_EQ(unlike.load(), 0) << "the hook's drawing is not on the frame";
    update_loop();
  });
  // Reset so frames of later tests are not painted.
  paint_corner = false;
  EXPECT_EQ(out.rc, -1);
}

}  // namespace
