// Joypad answers with real joystick events from SDL's virtual joysticks:
// the LCD test confirms on the press of button 3, the display and audio
// tests on its release.
#include "question_input.h"
#include "sequence_script.h"

#include <gtest/gtest.h>

#include "input_fixture.h"

#include <functional>
#include <vector>

namespace {

class JoypadAnswers : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    tree_.write("/dev/disp", "");  // the ramp's driver refuses quietly
    // An event stamped 0 would read as hidden from the navigation.
    while (SDL_GetTicks() == 0) SDL_Delay(1);
  }

  // Attaches a joypad and returns it once the application was told.
  SDL_Joystick* Plug(const std::function<void(const SDL_Event&)>& feed) {
    const int index = attach("pad", 0x0810, 0x0001, "usb-1c1b000.ohci-1/input0");
    Pump(feed);
    return SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
  }

  // Hands every event SDL has queued to `feed`; returns their types.
  static std::vector<Uint32> Pump(const std::function<void(const SDL_Event&)>& feed) {
    std::vector<Uint32> types;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      types.push_back(e.type);
      feed(e);
    }
    return types;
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
