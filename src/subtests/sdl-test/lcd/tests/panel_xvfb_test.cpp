// linekit_panel end to end: pictures, the jack prompt, the slideshow and the
// start-up failure, in a real X window with keys typed by xdotool.
#include "app_scenario.h"
#include "jack_output.h"
#include "patterns.h"

#include <string>

namespace {

// Each level change without the display driver writes one line: 300 of them
// take a picture from full brightness down and up again.
constexpr char kNoDriver[] = "cann't open device /dev/disp\n";
constexpr size_t kLinesPerPicture = 300;

class PanelRun : public AppScenario {
 protected:
  // Waits until the ramp has brought the `n`th picture (from 1) to full
  // brightness: nothing moves after that until the next confirm.
  static bool Brightened(Program& panel, int n) {
    return panel.WaitFor([&] { return panel.CountOut(kNoDriver) >= kLinesPerPicture * n; }, Seconds(120));
  }

  // The bars of pattern `index` at the middle of each bar.
  static void ExpectBars(const Picture& shot, int index) {
    ASSERT_TRUE(shot.ok());
    const std::vector<BarColor>& bars = pattern_bars(index);
    const int n = static_cast<int>(bars.size());
    for (int i = 0; i < n; ++i) {
      const SDL_Color c = shot.At((2 * i + 1) * s_width / (2 * n), s_height / 2);
      EXPECT_TRUE(near(c, static_cast<int>(bars[i].r * 255 + 0.5f), static_cast<int>(bars[i].g * 255 + 0.5f),
                       static_cast<int>(bars[i].b * 255 + 0.5f)))
          << "pattern " << index << " bar " << i << ": " << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
  }

  // Black behind the text: the title in white, the selected answer in green.
  static void ExpectQuestionPage(const Picture& shot) {
    ASSERT_TRUE(shot.ok());
    EXPECT_TRUE(near(shot.At(1200, 680), 0, 0, 0));
    EXPECT_GT(count_near(shot, {60, 40, 200, 40}, 255, 255, 255, 30), 20);
    EXPECT_GT(count_near(shot, {0, 0, s_width / 2, s_height}, 0, 255, 0, 30), 20);
  }
};

TEST_F(PanelRun, PicturesSoundAndYes) {
  tree_.write(kJackStatePath, "0");
  auto panel = Start(LINEKIT_PANEL, {});
  const std::string window = Window("LCD Test");
  ASSERT_FALSE(window.empty()) << panel->Err();
  for (int index = 0; index < 5; ++index) {
    ASSERT_TRUE(Brightened(*panel, index + 1)) << panel->Err();
    ExpectBars(Shot("panel_pattern_" + std::to_string(index)), index);
    ASSERT_TRUE(xvfb_.Keys(window, {"x"}));
  }
  ASSERT_TRUE(Brightened(*panel, 6)) << panel->Err();
  ExpectQuestionPage(Shot("panel_question"));
  ASSERT_TRUE(xvfb_.Keys(window, {"Up", "x"}));
  EXPECT_EQ(Finish(*panel), 0) << panel->Err();
  EXPECT_EQ(ResultLines(*panel), "Result: Success\n");
  EXPECT_EQ(panel->CountOut(kNoDriver), 6 * kLinesPerPicture);  // the ramp stopped with the question

  // Nothing plugged: the left file on the left, the right one on the right.
  EXPECT_GE(audio_.First(kLeftFile, 0), 0);
  EXPECT_GE(audio_.First(0, kRightFile), 0);
  EXPECT_EQ(audio_.First(kFirstFile, 0), -1);
}

// -j: the question waits for the jack; inputs on the prompt answer nothing.
TEST_F(PanelRun, JackModeAsksOnceTheJackChanged) {
  tree_.write(kJackStatePath, "0");
  auto panel = Start(LINEKIT_PANEL, {"-j"});
  const std::string window = Window("LCD Test");
  ASSERT_FALSE(window.empty()) << panel->Err();
  for (int n = 1; n <= 5; ++n) {
    ASSERT_TRUE(Brightened(*panel, n)) << panel->Err();
    ASSERT_TRUE(xvfb_.Keys(window, {"x"}));
  }
  ASSERT_TRUE(Brightened(*panel, 6)) << panel->Err();
  Shot("panel_jack_prompt");
  // Up and confirm on the prompt: were they taken, the answer would be Yes.
  ASSERT_TRUE(xvfb_.Keys(window, {"Up", "x"}));

  tree_.write(kJackStatePath, "1");
  ASSERT_TRUE(panel->WaitFor([&] { return audio_.First(kFirstFile, 0) >= 0; }, Seconds(60)))
      << "the plugged pair never played";
  xvfb_.Keys(window, {"x"});  // the window may be gone already: a late key answers the same
  EXPECT_EQ(Finish(*panel), 0) << panel->Err();
  EXPECT_EQ(ResultLines(*panel), "Result: Failed\n");
  EXPECT_LT(audio_.First(kLeftFile, 0), audio_.First(kFirstFile, 0));
  EXPECT_GE(audio_.First(0, kSecondFile), 0);
}

// -s: patterns 0 to 4 over and over, no question, no sound; Escape ends it.
TEST_F(PanelRun, SlideshowRepeatsWithoutSound) {
  tree_.write(kJackStatePath, "0");
  auto panel = Start(LINEKIT_PANEL, {"-s"});
  const std::string window = Window("LCD Test");
  ASSERT_FALSE(window.empty()) << panel->Err();
  for (int n = 1; n <= 5; ++n) {
    ASSERT_TRUE(Brightened(*panel, n)) << panel->Err();
    ASSERT_TRUE(xvfb_.Keys(window, {"x"}));
  }
  ASSERT_TRUE(Brightened(*panel, 6)) << panel->Err();
  ExpectBars(Shot("panel_slideshow_again"), 0);
  ASSERT_TRUE(xvfb_.Keys(window, {"Escape"}));
  EXPECT_EQ(Finish(*panel), 0) << panel->Err();
  EXPECT_EQ(ResultLines(*panel), "Result: Failed\n");
  EXPECT_FALSE(audio_.HasSound());
}

TEST_F(PanelRun, StartUpFailureWithoutGl) {
  auto panel = Start(LINEKIT_PANEL, {}, {"SDL_VIDEODRIVER=dummy"});
  EXPECT_EQ(Finish(*panel), 1) << panel->Err();
  EXPECT_EQ(panel->Out(), "Result: Failed\n");
  EXPECT_NE(panel->Err().find("ERROR: failed creating window - "), std::string::npos) << panel->Err();
}

}  // namespace
