// linekit_panel end to end: pictures, the jack prompt, the slideshow and the
// start-up failure, in a real X window with keys typed by xdotool.
#include "jack_output.h"
#include "pattern_scenario.h"

#include <string>

namespace {

using PanelRun = PatternScenario;

TEST_F(PanelRun, PicturesSoundAndYes) {
  tree_.write(kJackStatePath, "0");
  auto panel = Start(LINEKIT_PANEL, {});
  const std::string title = "LCD Test";
  ASSERT_TRUE(ShowsWindow(title, *panel));
  StepToTheQuestion(*panel, title, "panel");
  ExpectQuestionPage(Shot("panel_question"));
  ASSERT_TRUE(xvfb_.Keys(title, {"Up", "x"}));
  EXPECT_EQ(Finish(*panel), 0) << panel->Err();
  EXPECT_EQ(ResultLines(*panel), "Result: Success\n");
  EXPECT_EQ(panel->CountOut(kNoDriver), 6 * kLinesPerPicture);  // the ramp stopped with the question

  // Nothing plugged: the left file on the left, the right one on the right.
  EXPECT_GE(audio_.First(kLeftFile, 0), 0);
  EXPECT_GE(audio_.First(0, kRightFile), 0);
  EXPECT_EQ(audio_.First(kFirstFile, 0), -1);
}

// -j: after the pictures the page asks for the jack; once its state changes
// the plugged pair plays and the question takes the answer. (That the prompt
// takes no answer is shown without a window, where no race with the keys
// can blur it.)
TEST_F(PanelRun, JackModeAsksOnceTheJackChanged) {
  tree_.write(kJackStatePath, "0");
  auto panel = Start(LINEKIT_PANEL, {"-j"});
  const std::string title = "LCD Test";
  ASSERT_TRUE(ShowsWindow(title, *panel));
  StepToTheQuestion(*panel, title, "");
  Shot("panel_jack_prompt");
  EXPECT_TRUE(panel->Running());

  tree_.write(kJackStatePath, "1");
  // The page sees the change before the sound does, in the same frame.
  ASSERT_TRUE(panel->WaitFor([&] { return audio_.First(kFirstFile, 0) >= 0 && audio_.First(0, kSecondFile) >= 0; },
                             Seconds(60)))
      << "the plugged pair never played";
  ASSERT_TRUE(xvfb_.Keys(title, {"Up", "x"}));
  EXPECT_EQ(Finish(*panel), 0) << panel->Err();
  EXPECT_EQ(ResultLines(*panel), "Result: Success\n");
  EXPECT_LT(audio_.First(kLeftFile, 0), audio_.First(kFirstFile, 0));
}

// -s: patterns 0 to 4 over and over, no question, no sound; Escape ends it.
TEST_F(PanelRun, SlideshowRepeatsWithoutSound) {
  tree_.write(kJackStatePath, "0");
  auto panel = Start(LINEKIT_PANEL, {"-s"});
  const std::string title = "LCD Test";
  ASSERT_TRUE(ShowsWindow(title, *panel));
  StepToTheQuestion(*panel, title, "");  // no question: pattern 0 again
  ExpectBars(Shot("panel_slideshow_again"), 0);
  ASSERT_TRUE(xvfb_.Keys(title, {"Escape"}));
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
