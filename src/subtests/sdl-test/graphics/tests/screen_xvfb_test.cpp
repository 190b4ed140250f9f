// linekit_screen end to end: the star and tones from the first frame, the
// guard time, the usage text and the start-up failure, in an X window.
#include "app_scenario.h"

#include <string>
#include <vector>

namespace {

using ScreenRun = AppScenario;

TEST_F(ScreenRun, StarTonesAndYes) {
  auto screen = Start(LINEKIT_SCREEN, {});
  const std::string title = "Display Test";
  ASSERT_TRUE(ShowsWindow(title, *screen));
  ASSERT_TRUE(PastTheGuard(*screen)) << screen->Err();

  const Picture shot = Shot("screen_question");
  ASSERT_TRUE(shot.ok());
  EXPECT_TRUE(near(shot.At(1200, 680), 32, 32, 32));  // grey, nothing covers it
  EXPECT_GT(count_near(shot, {60, 40, 200, 40}, 255, 255, 255, 30), 20);   // the title
  EXPECT_GT(count_near(shot, {0, 0, 300, s_height}, 128, 255, 0, 30), 20);  // "No", selected
  const SDL_Rect star = {s_width / 2 - 250, s_height / 2 - 250, 500, 500};
  EXPECT_GT(count_near(shot, star, 255, 0, 0, 60), 100);
  EXPECT_GT(count_near(shot, star, 0, 0, 255, 60), 100);

  // The kit's tones: the left one on the left only, then (two seconds on)
  // the right one on the right; the answer waits for both to be heard.
  bool leftOnly = false, rightOnly = false;
  size_t seen = 0;
  screen->WaitFor(
      [&] {
        const std::vector<StereoFrame>& frames = audio_.Frames();
        for (; seen < frames.size(); ++seen) {
          const StereoFrame& f = frames[seen];
          leftOnly = leftOnly || (f.left != 0 && f.right == 0);
          rightOnly = rightOnly || (f.left == 0 && f.right != 0);
        }
        return leftOnly && rightOnly;
      },
      Seconds(120));
  EXPECT_TRUE(leftOnly);
  EXPECT_TRUE(rightOnly);

  ASSERT_TRUE(xvfb_.Keys(title, {"Up", "x"}));
  EXPECT_EQ(Finish(*screen), 0) << screen->Err();
  EXPECT_EQ(ResultLines(*screen), "Result: Success\n");
}

// Escape is not held back by the guard time.
TEST_F(ScreenRun, EscapeFailsAtOnce) {
  auto screen = Start(LINEKIT_SCREEN, {});
  const std::string title = "Display Test";
  ASSERT_TRUE(ShowsWindow(title, *screen));
  ASSERT_TRUE(xvfb_.Keys(title, {"Escape"}));
  EXPECT_EQ(Finish(*screen), 0) << screen->Err();
  EXPECT_EQ(ResultLines(*screen), "Result: Failed\n");
}

TEST_F(ScreenRun, AnyOptionPrintsTheUsage) {
  for (const char* option : {"-h", "-r", "-z"}) {
    SCOPED_TRACE(option);
    auto screen = Start(LINEKIT_SCREEN, {option});
    EXPECT_EQ(Finish(*screen), 1) << screen->Err();
    EXPECT_EQ(screen->Out(), "\n\nUsage: linekit_screen\n\n\nOptions:\n-h\t\tthis help.\n");
  }
}

TEST_F(ScreenRun, StartUpFailureWithoutGl) {
  auto screen = Start(LINEKIT_SCREEN, {}, {"SDL_VIDEODRIVER=dummy"});
  EXPECT_EQ(Finish(*screen), 1);
  EXPECT_EQ(screen->Out(), "Result: Failed\n");
}

}  // namespace
