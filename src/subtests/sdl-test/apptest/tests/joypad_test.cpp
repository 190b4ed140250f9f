// Joypad answers with real joystick events from SDL's virtual joysticks:
// the LCD test confirms on the press of button 3, the display and audio
// tests on its release.
#include "question_input.h"
#include "sequence_script.h"

#include <gtest/gtest.h>

#include "joypad_fixture.h"

#include <functional>
#include <vector>

namespace {

class JoypadAnswers : public JoypadTest {
 protected:
  // Attaches a joypad and returns it once the application was told.
  SDL_Joystick* Plug(const std::function<void(const SDL_Event&)>& feed) {
    const int index = AttachPad();
    Pump(feed);
    return Opened(index);
  }
};

TEST_F(JoypadAnswers, LcdTestConfirmsOnPress) {
  Sequence sequence(false, false);
  auto feed = [&](const SDL_Event& e) { sequence.Feed(e); };
  SDL_Joystick* pad = Plug(feed);
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(sequence.app_.m_joysticks.size(), 1u);  // opened by the application
  sequence.Play(".c.c.c.c.c.");
  ASSERT_TRUE(sequence.pages_.m_questionShown);

  testing::internal::CaptureStdout();
  SDL_JoystickSetVirtualHat(pad, 0, SDL_HAT_UP);
  Pump(feed);
  EXPECT_TRUE(sequence.selection_);
  SDL_JoystickSetVirtualButton(pad, 3, SDL_PRESSED);
  EXPECT_EQ(Pump(feed), std::vector<Uint32>{SDL_JOYBUTTONDOWN});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Result: Success\n");
}

TEST_F(JoypadAnswers, GuardedPagesConfirmOnRelease) {
  SequenceApp app;
  bool selection = false;
  QuestionInput input(app, selection);
  input.Arm(SDL_GetTicks());
  const Uint32 later = SDL_GetTicks() + 5000;  // past the guard time
  auto feed = [&](const SDL_Event& e) { input.Handle(e, later); };
  SDL_Joystick* pad = Plug(feed);
  ASSERT_NE(pad, nullptr);

  testing::internal::CaptureStdout();
  SDL_JoystickSetVirtualAxis(pad, 1, -20000);  // stick up
  Pump(feed);
  EXPECT_TRUE(selection);
  SDL_JoystickSetVirtualButton(pad, 3, SDL_PRESSED);
  Pump(feed);
  EXPECT_FALSE(app.m_done);
  SDL_JoystickSetVirtualButton(pad, 3, SDL_RELEASED);
  Pump(feed);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Result: Success\n");
}

}  // namespace
