// linekit_picture end to end: the pictures with the star, the echo of every
// event, the locked question and the start-up failure, in an X window.
#include "pattern_scenario.h"

#include <string>

namespace {

constexpr char kKeyDownEcho[] = "e.type=0300 ";

class PictureRun : public PatternScenario {
 protected:
  // The star at the centre of the question page, over black, under the text.
  static void ExpectStar(const Picture& shot) {
    ASSERT_TRUE(shot.ok());
    const SDL_Rect star = {s_width / 2 - 250, s_height / 2 - 250, 500, 500};
    EXPECT_GT(count_near(shot, star, 255, 0, 0, 60), 100) << "no red";
    EXPECT_GT(count_near(shot, star, 0, 255, 0, 60), 100) << "no green";
    EXPECT_GT(count_near(shot, star, 0, 0, 255, 60), 100) << "no blue";
  }
};

TEST_F(PictureRun, PicturesStarAndYes) {
  auto picture = Start(LINEKIT_PICTURE, {});
  const std::string title = "HDMI Image Test";
  ASSERT_TRUE(ShowsWindow(title, *picture));
  StepToTheQuestion(*picture, title, "picture");
  const Picture question = Shot("picture_question");
  ExpectQuestionPage(question);
  ExpectStar(question);
  ASSERT_TRUE(xvfb_.Keys(title, {"Up", "x"}));
  EXPECT_EQ(Finish(*picture), 0) << picture->Err();
  EXPECT_EQ(ResultLines(*picture), "Result: Success\n");
  // Every key press is echoed before it is handled: five confirms, Up and X.
  EXPECT_EQ(picture->CountOut(kKeyDownEcho), 7u) << picture->Out();
  EXPECT_FALSE(audio_.HasSound());  // no sound in this test
}

// -j: the question comes, but takes no answer; only Escape ends the test.
TEST_F(PictureRun, LockedQuestionEndsOnlyWithEscape) {
  auto picture = Start(LINEKIT_PICTURE, {"-j"});
  const std::string title = "HDMI Image Test";
  ASSERT_TRUE(ShowsWindow(title, *picture));
  StepToTheQuestion(*picture, title, "");
  ASSERT_TRUE(xvfb_.Keys(title, {"Up", "x"}));
  ASSERT_TRUE(picture->WaitFor([&] { return picture->CountOut(kKeyDownEcho) >= 7; }, Seconds(60)));
  EXPECT_TRUE(picture->Running());
  ASSERT_TRUE(xvfb_.Keys(title, {"Escape"}));
  EXPECT_EQ(Finish(*picture), 0) << picture->Err();
  EXPECT_EQ(ResultLines(*picture), "Result: Failed\n");
}

TEST_F(PictureRun, StartUpFailureWithoutGl) {
  auto picture = Start(LINEKIT_PICTURE, {}, {"SDL_VIDEODRIVER=dummy"});
  EXPECT_EQ(Finish(*picture), 1);
  EXPECT_EQ(picture->Out(), "Result: Failed\n");
}

}  // namespace
