// The image test's joypad answer goes through the input module: the button
// it maps to the confirm key confirms on release; other buttons do nothing.
#include "picture_app.h"
#include "sequence_script.h"

#include <gtest/gtest.h>

#include "joypad_fixture.h"
#include "wq_input.h"

#include <vector>

namespace {

class PictureJoypad : public JoypadTest {
 protected:
  // Plugged before the program starts: the input module tracks it from
  // input_init on.
  SDL_Joystick* PlugBeforeStart() {
    const int index = AttachPad();
    input_init();
    Pump();
    return Opened(index);
  }
  std::vector<Uint32> Pump() {
    return JoypadTest::Pump([&](const SDL_Event& e) { sequence_.Feed(e); });
  }

  Sequence sequence_{false, false, picture_control};
};

TEST_F(PictureJoypad, MappedConfirmButtonAnswersOnRelease) {
  SDL_Joystick* pad = PlugBeforeStart();
  ASSERT_NE(pad, nullptr);
  ASSERT_EQ(check_joystick(0), 1);
  sequence_.Play(".c.c.c.c.c.");
  ASSERT_TRUE(sequence_.pages_.m_questionShown);

  testing::internal::CaptureStdout();
  SDL_JoystickSetVirtualHat(pad, 0, SDL_HAT_UP);
  Pump();
  EXPECT_TRUE(sequence_.selection_);
  for (int button : {3, 0}) {  // X and Y: not the confirm key
    SDL_JoystickSetVirtualButton(pad, button, SDL_PRESSED);
    Pump();
    SDL_JoystickSetVirtualButton(pad, button, SDL_RELEASED);
    EXPECT_EQ(Pump(), std::vector<Uint32>{SDL_JOYBUTTONUP});
  }
  SDL_JoystickSetVirtualButton(pad, 2, SDL_PRESSED);
  Pump();
  EXPECT_FALSE(sequence_.app_.m_done);
  SDL_JoystickSetVirtualButton(pad, 2, SDL_RELEASED);
  Pump();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Result: Success\n");
}

// Before the question, the mapped button steps the pictures like the X key.
TEST_F(PictureJoypad, MappedConfirmButtonStepsThePictures) {
  SDL_Joystick* pad = PlugBeforeStart();
  ASSERT_NE(pad, nullptr);
  sequence_.Play(".");
  for (int i = 0; i < 2; ++i) {
    SDL_JoystickSetVirtualButton(pad, 2, SDL_PRESSED);
    Pump();
    SDL_JoystickSetVirtualButton(pad, 2, SDL_RELEASED);
    Pump();
    sequence_.Play(".");
  }
  EXPECT_EQ(sequence_.view_.pages, "p0 p1 p2 ");
}

}  // namespace
