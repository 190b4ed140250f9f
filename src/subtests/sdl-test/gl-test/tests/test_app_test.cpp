/*
 * Unit tests for the test kit's shared pieces. test_control turns SDL events into operator
 * controls, with the confirm button's event type passed in, and test_control_select applies a
 * control to a yes/no selection. orientation_matrix gives the screen turn. TestApp prints result
 * lines and sets m_done, and it keeps open joysticks in a map keyed by instance ID. The joystick
 * test builds its events with the helpers in test_events.h against a virtual SDL joystick.
 */
#include "graphics_app.h"
#include "test_app.h"
#include "test_events.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

TEST(TestControl, MapsOperatorInputs) {
  const SDL_Event quit = of_type(SDL_QUIT);
  SDL_Event keyUp = key_down(SDL_SCANCODE_UP, SDLK_UP);
  keyUp.type = SDL_KEYUP;

  // confirmOn is the joystick button event type that confirms, or 0 when no joystick button
  // confirms at all.
  struct Case {
    const char* name;
    SDL_Event event;
    Uint32 confirmOn;
    TestControl expected;
  };
  // In these cases only axes 1, 4 and 7 select, and only past a dead zone: ±2000 gives None and
  // ±2001 selects. Only button 3 confirms, and only on the event type given as confirmOn.
  const Case cases[] = {
      {"up", key_down(SDL_SCANCODE_UP, SDLK_UP), SDL_JOYBUTTONDOWN, TestControl::SelectYes},
      {"down", key_down(SDL_SCANCODE_DOWN, SDLK_DOWN), SDL_JOYBUTTONDOWN, TestControl::SelectNo},
      {"X key", key_down(SDL_SCANCODE_X, SDLK_x), SDL_JOYBUTTONDOWN, TestControl::Confirm},
      {"escape", key_down(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE), SDL_JOYBUTTONDOWN, TestControl::Fail},
      {"quit", quit, SDL_JOYBUTTONUP, TestControl::Fail},
      {"up released", keyUp, SDL_JOYBUTTONDOWN, TestControl::None},
      {"other key", key_down(SDL_SCANCODE_A, SDLK_a), SDL_JOYBUTTONDOWN, TestControl::None},
      {"hat up", hat(SDL_HAT_UP), 0, TestControl::SelectYes},
      {"hat down", hat(SDL_HAT_DOWN), 0, TestControl::SelectNo},
      {"hat right", hat(SDL_HAT_RIGHT), 0, TestControl::None},
      {"hat right-up", hat(SDL_HAT_RIGHTUP), 0, TestControl::None},
      {"hat centred", hat(SDL_HAT_CENTERED), 0, TestControl::None},
      {"axis 1 up", axis(1, -2001), 0, TestControl::SelectYes},
      {"axis 1 down", axis(1, 2001), 0, TestControl::SelectNo},
      {"axis 4 up", axis(4, -2001), 0, TestControl::SelectYes},
      {"axis 4 at the dead zone", axis(4, -2000), 0, TestControl::None},
      {"axis 4 at the other edge", axis(4, 2000), 0, TestControl::None},
      {"axis 7 full down", axis(7, 32767), 0, TestControl::SelectNo},
      {"axis 1 full up", axis(1, -32768), 0, TestControl::SelectYes},
      {"axis 0", axis(0, -30000), 0, TestControl::None},
      {"axis 2", axis(2, 30000), 0, TestControl::None},
      {"button 3 pressed, confirm on press", button(SDL_JOYBUTTONDOWN, 3), SDL_JOYBUTTONDOWN, TestControl::Confirm},
      {"button 3 released, confirm on press", button(SDL_JOYBUTTONUP, 3), SDL_JOYBUTTONDOWN, TestControl::None},
      {"button 3 released, confirm on release", button(SDL_JOYBUTTONUP, 3), SDL_JOYBUTTONUP, TestControl::Confirm},
      {"button 3, no joystick confirm", button(SDL_JOYBUTTONUP, 3), 0, TestControl::None},
      {"button 0", button(SDL_JOYBUTTONDOWN, 0), SDL_JOYBUTTONDOWN, TestControl::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test_control(c.event, c.confirmOn), c.expected) << c.name;
  }

  // Both select controls return true and set the selection. Confirm returns false and leaves the
  // selection unchanged.
  bool selection = false;
  EXPECT_TRUE(test_control_select(TestControl::SelectYes, selection));
  EXPECT_TRUE(selection);
  EXPECT_FALSE(test_control_select(TestControl::Confirm, selection));
  EXPECT_TRUE(selection);
  EXPECT_TRUE(test_control_select(TestControl::SelectNo, selection));
  EXPECT_FALSE(selection);
}

// Same as map_point in the start-up test: the x/y rows of a column-major 4x4 matrix applied to (x,
// y, 0, 1).
void apply(const float m[16], float x, float y, float* outX, float* outY) {
  *outX = m[0] * x + m[4] * y + m[12];
  *outY = m[1] * x + m[5] * y + m[13];
}

TEST(OrientationMatrix, IdentityInLandscapeTurnInPortrait) {
  // A square screen counts as landscape too, so 720x720 also gets the identity.
  for (auto size : {std::pair<int, int>{1280, 720}, {720, 720}, {1920, 1080}}) {
    float m[16];
    orientation_matrix(size.first, size.second, m);
    // i % 5 == 0 picks the diagonal indices 0, 5, 10 and 15 of the 4x4 matrix.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
  }

  float m[16];
  orientation_matrix(720, 1280, m);
  float x, y;
  // In portrait, (1,0) goes to (0,-1) and (0,1) goes to (1,0), a quarter turn.
  apply(m, 1, 0, &x, &y);
  EXPECT_NEAR(x, 0, 1e-6);
  EXPECT_NEAR(y, -1, 1e-6);
  apply(m, 0, 1, &x, &y);
  EXPECT_NEAR(x, 1, 1e-6);
  EXPECT_NEAR(y, 0, 1e-6);
  // cos(-90 degrees) in single precision, not an exact zero.
  EXPECT_FLOAT_EQ(m[0], -4.371139e-8f);
  // m[0] and m[5] both hold the same cosine, so they must be bit-equal.
  EXPECT_EQ(m[0], m[5]);
  EXPECT_EQ(m[1], -1.0f);
  EXPECT_EQ(m[4], 1.0f);
  EXPECT_EQ(m[10], 1.0f);
  EXPECT_EQ(m[15], 1.0f);
  // The z row and column stay zero, and so does the translation at 12 to 14.
  for (int i : {2, 3, 6, 7, 8, 9, 11, 12, 13, 14}) EXPECT_EQ(m[i], 0.0f) << i;
}

// Gives the app a name and routes ReportResult to WriteResult, which prints the short
// Success/Failed lines.
struct NamedApp : public TestApp {
  const char* GetName() override { return "Unit Test"; }
  void ReportResult(bool ok) override { WriteResult(ok); }
};

TEST(TestAppResult, PrintsTheResultLines) {
  {
    // The base TestApp prints its own placeholder result line, and it still marks the app done.
    TestApp base;
    testing::internal::CaptureStdout();
    base.ReportResult(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "RESULT: FIXME - unamed test: FAILURE\n");
    EXPECT_TRUE(base.m_done);
  }
  for (bool ok : {true, false}) {
    NamedApp app;
    EXPECT_FALSE(app.m_done);
    testing::internal::CaptureStdout();
    app.ReportResult(ok);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ok ? "Result: Success\n" : "Result: Failed\n");
    EXPECT_TRUE(app.m_done);
  }
}

TEST(TestAppJoysticks, KeepsOpenJoysticksByInstanceId) {
  NamedApp app;
  // SDL's joystick and event subsystems must be up before a virtual device can be attached or
  // opened.
  ASSERT_EQ(SDL_Init(SDL_INIT_JOYSTICK | SDL_INIT_EVENTS), 0) << SDL_GetError();
  // A virtual game controller with 6 axes, 4 buttons and 1 hat.
  const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 4, 1);
  ASSERT_GE(index, 0) << SDL_GetError();
  // The added event carries the device index, while the map and the removed event use the instance
  // ID, which is looked up here.
  const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);

  SDL_Event added = of_type(SDL_JOYDEVICEADDED);
  added.jdevice.which = index;
  EXPECT_TRUE(app.HandleControllerEvent(added));
  ASSERT_EQ(app.m_joysticks.size(), 1u);
  SDL_Joystick* first = app.m_joysticks.at(id);
  ASSERT_NE(first, nullptr);

  // The same instance reported again: still one entry, the latest joystick.
  app.OnControllerAdded(index);
  ASSERT_EQ(app.m_joysticks.size(), 1u);
  EXPECT_EQ(app.m_joysticks.at(id), SDL_JoystickFromInstanceID(id));

  testing::internal::CaptureStderr();
  // An index past the attached devices and an instance ID that was never opened each log one error
  // and leave the map unchanged.
  app.OnControllerAdded(index + 40);
  app.OnControllerRemoved(id + 1000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: failed getting joystick " + std::to_string(index + 40) + "\n" +
                "ERROR: controller id:" + std::to_string(id + 1000) + " was not open\n");
  EXPECT_EQ(app.m_joysticks.size(), 1u);

  SDL_Event removed = of_type(SDL_JOYDEVICEREMOVED);
  removed.jdevice.which = id;
  EXPECT_TRUE(app.HandleControllerEvent(removed));
  EXPECT_TRUE(app.m_joysticks.empty());

  // Events that are not joystick add/remove events are not handled and return false.
  EXPECT_FALSE(app.HandleControllerEvent(of_type(SDL_KEYDOWN)));
  // Detached so that later tests do not find this device.
  SDL_JoystickDetachVirtual(index);
}

}  // namespace
