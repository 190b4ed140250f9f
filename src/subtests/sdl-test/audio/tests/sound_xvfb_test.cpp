// linekit_sound end to end: the jack's files on their channels, the answer,
// the unattended run and the start-up failure, in an X window.
#include "app_scenario.h"
#include "jack_output.h"

#include <string>

namespace {

// The renderer's own context draws GL ES here; Mesa's desktop renderer
// would reject the kit's shaders.
const char kRenderer[] = "SDL_RENDER_DRIVER=opengles2";

using SoundRun = AppScenario;

TEST_F(SoundRun, JackFilesAndYes) {
  tree_.write(kJackStatePath, "0");
  auto sound = Start(LINEKIT_SOUND, {}, {kRenderer});
  const std::string title = "Audio Test";
  ASSERT_TRUE(ShowsWindow(title, *sound));
  ASSERT_TRUE(PastTheGuard(*sound)) << sound->Err();

  const Picture shot = Shot("sound_question");
  ASSERT_TRUE(shot.ok());
  EXPECT_TRUE(near(shot.At(1200, 680), 32, 32, 32));
  EXPECT_GT(count_near(shot, {60, 40, 200, 40}, 255, 255, 255, 30), 20);   // the title
  EXPECT_GT(count_near(shot, {0, 0, 300, s_height}, 128, 255, 0, 30), 20);  // "No", selected

  ASSERT_TRUE(xvfb_.Keys(title, {"Up", "x"}));
  EXPECT_EQ(Finish(*sound), 0) << sound->Err();
  EXPECT_EQ(ResultLines(*sound), "Result: Success\n");
  EXPECT_GE(audio_.First(kLeftFile, 0), 0);
  EXPECT_GE(audio_.First(0, kRightFile), 0);
  EXPECT_EQ(audio_.First(kFirstFile, 0), -1);
}

// Unattended, titled from the command line: plays on, answers nothing,
// ends with Escape.
TEST_F(SoundRun, UnattendedEndsOnlyWithEscape) {
  tree_.write(kJackStatePath, "1");
  auto sound = Start(LINEKIT_SOUND, {"-s", "-t", "Soak 100%s"}, {kRenderer});
  const std::string title = "Soak 100%s";
  ASSERT_TRUE(ShowsWindow(title, *sound));
  ASSERT_TRUE(PastTheGuard(*sound)) << sound->Err();
  Shot("sound_unattended");
  // Were Up and X taken, the answer would be Yes.
  ASSERT_TRUE(xvfb_.Keys(title, {"Up", "x", "Escape"}));
  EXPECT_EQ(Finish(*sound), 0) << sound->Err();
  EXPECT_EQ(ResultLines(*sound), "Result: Failed\n");
  EXPECT_GE(audio_.First(kFirstFile, 0), 0);  // something plugged: the other pair
  EXPECT_GE(audio_.First(0, kSecondFile), 0);
}

TEST_F(SoundRun, StartUpFailureWithoutGl) {
  auto sound = Start(LINEKIT_SOUND, {}, {"SDL_VIDEODRIVER=dummy"});
  EXPECT_EQ(Finish(*sound), 1);
  EXPECT_EQ(sound->Out(), "Result: Failed\n");
}

}  // namespace
