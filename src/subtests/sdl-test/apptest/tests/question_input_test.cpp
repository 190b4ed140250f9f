// Answers on the pages with a guard time (display and audio tests).
#include "question_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The cases expect m_done to be set exactly when a "Result:" line is written.
struct AnswerApp : public TestApp {
  const char* GetName() override { return "Answer"; }
  void ReportResult(bool ok) override { WriteResult(ok); }
};

// Turns one script letter into an SDL event; an unknown letter adds a test failure and returns the
// zeroed event.
SDL_Event event_of(char input) {
  SDL_Event e{};
  auto key = [&](SDL_Scancode scancode, SDL_Keycode sym) {
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = sym;
  };
  auto axis = [&](Uint8 index, Sint16 value) {
    e.type = SDL_JOYAXISMOTION;
    e.jaxis.axis = index;
    e.jaxis.value = value;
  };
  switch (input) {
    case 'u': key(SDL_SCANCODE_UP, SDLK_UP); break;
    case 'd': key(SDL_SCANCODE_DOWN, SDLK_DOWN); break;
    case 'x': key(SDL_SCANCODE_X, SDLK_x); break;
    case 'e': key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE); break;
    case 'q': e.type = SDL_QUIT; break;
    case 'h':  // hat up
      e.type = SDL_JOYHATMOTION;
      e.jhat.value = SDL_HAT_UP;
      break;
    case 'j':  // hat down
      e.type = SDL_JOYHATMOTION;
      e.jhat.value = SDL_HAT_DOWN;
      break;
    case 'P':  // joystick button 3 pressed
    case 'R':  // and released
      e.type = input == 'P' ? SDL_JOYBUTTONDOWN : SDL_JOYBUTTONUP;
      e.jbutton.button = 3;
      break;
    // The two values bracket the dead zone: -2000 must select nothing and -2001 must select, so
    // only magnitudes above 2000 count.
    case '<': axis(1, -2000); break;  // at the dead zone's edge
    case '[': axis(4, -2001); break;  // just past it, on the second stick
    case '>': axis(7, 2001); break;
    default: ADD_FAILURE() << "unknown input " << input;
  }
  return e;
}

// Each input is handled at kArmed plus its offset; for example, 'u' at 1001 arrives at tick 6001.
constexpr Uint32 kArmed = 5000;

// Inputs up to 1000 ms after Arm are ignored and from 1001 ms they answer, while Escape and quit
// fail at any time, even when not answering; after the first result line, later events in the
// batch write nothing.
TEST(QuestionInput, GuardTimeAndOneResult) {
  struct Input {
    char what;
    Uint32 ms;  // since Arm
  };
  struct Case {
    const char* name;
    bool answering;
    std::vector<Input> inputs;  // one batch, in order
    const char* out;
  };
  const Case cases[] = {
      {"Up and confirm within the first second do nothing", true, {{'u', 10}, {'x', 1000}}, ""},
      {"past the first second they answer", true, {{'u', 1001}, {'x', 1001}}, "Result: Success\n"},
      {"confirm without a selection answers No", true, {{'x', 2500}}, "Result: Failed\n"},
      {"Down after Up", true, {{'u', 2000}, {'d', 2000}, {'x', 2000}}, "Result: Failed\n"},
      {"Escape within the first second fails", true, {{'e', 1}}, "Result: Failed\n"},
      {"quit fails", true, {{'q', 300}}, "Result: Failed\n"},
      {"hat up and button 3 released", true, {{'h', 1500}, {'R', 1500}}, "Result: Success\n"},
      {"hat down after hat up", true, {{'h', 1500}, {'j', 1500}, {'R', 1500}}, "Result: Failed\n"},
      {"button 3 pressed does not confirm", true, {{'h', 1500}, {'P', 1500}}, ""},
      {"axis at the dead zone's edge selects nothing", true, {{'<', 1500}, {'x', 1500}}, "Result: Failed\n"},
      {"axis past the dead zone selects", true, {{'[', 1500}, {'x', 1500}}, "Result: Success\n"},
      {"axis down on the third stick", true, {{'[', 1500}, {'>', 1500}, {'x', 1500}}, "Result: Failed\n"},
      {"unattended: nothing answers", false, {{'u', 3000}, {'x', 3000}, {'h', 3000}, {'R', 3000}}, ""},
      {"unattended: Escape still fails", false, {{'u', 3000}, {'x', 3000}, {'e', 3000}}, "Result: Failed\n"},
      // One result line a run, whatever follows in the same batch.
      {"Escape then confirm", true, {{'u', 2000}, {'e', 2000}, {'x', 2000}}, "Result: Failed\n"},
      {"confirm then Escape", true, {{'u', 2000}, {'x', 2000}, {'e', 2000}}, "Result: Success\n"},
      {"confirm twice", true, {{'x', 2000}, {'u', 2000}, {'x', 2000}}, "Result: Failed\n"},
      {"quit then Escape", true, {{'q', 2000}, {'e', 2000}}, "Result: Failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerApp app;
    // The answer flag the input reads and writes; starting each case with false means confirm
    // without Up answers No.
    bool selection = false;
    QuestionInput input(app, selection);
    // Set before Arm and the events; false stands for the unattended run, where only Escape and
    // quit end it.
    input.m_answering = c.answering;
    input.Arm(kArmed);
    testing::internal::CaptureStdout();
    for (const Input& i : c.inputs) input.Handle(event_of(i.what), kArmed + i.ms);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(app.m_done, *c.out != '\0');
  }
}

// SDL's millisecond counter wraps after 49 days; the guard counts across it.
TEST(QuestionInput, GuardCountsAcrossTheTickWrap) {
  // Armed 256 ticks before the counter wraps: 256 + 744 is 1000 ms, still closed, and 256 + 745
  // (0x2E9) is 1001 ms, open, so elapsed time must come from unsigned subtraction.
  AnswerApp app;
  bool selection = false;
  QuestionInput input(app, selection);
  input.Arm(0xFFFFFF00u);
  EXPECT_FALSE(input.Open(0xFFFFFF00u + 1000u));
  EXPECT_TRUE(input.Open(0x000002E9u));  // 1001 ms later
}

}  // namespace
