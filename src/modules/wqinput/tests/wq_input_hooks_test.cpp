// Input module with the program's own hooks: these strong definitions must
// replace the module's weak defaults at link time.
#include <gtest/gtest.h>

#include <vector>

#include "input_fixture.h"
#include "wq_input.h"

namespace {

// The codes handed to each hook, in call order; SetUp empties both lists.
std::vector<int> g_pushed;
std::vector<int> g_popped;
// What both hooks answer. The filter drops an event or keeps it according to this answer.
int g_answer = 0;
// Counts update_loop calls; SDL_QUIT makes one.
int g_loop_ends = 0;

}  // namespace

// This strong definition replaces the module's weak push_button. It records the code and answers
// with g_answer.
extern "C" int push_button(int button_code) {
  g_pushed.push_back(button_code);
  return g_answer;
}

extern "C" int pop_button(int button_code) {
  g_popped.push_back(button_code);
  return g_answer;
}

// The module calls this on SDL_QUIT (QuitEndsTheLoop expects exactly one call).
extern "C" void update_loop(void) { ++g_loop_ends; }

namespace {

class InputHooks : public InputTest {
 protected:
  // The base SetUp must run first: input_init reads the inputs file and needs SDL running.
  void SetUp() override {
    InputTest::SetUp();
    g_pushed.clear();
    g_popped.clear();
    g_answer = 0;
    g_loop_ends = 0;
    input_init();
  }

  // One known joypad in each USB port.
  void plug_both_ports() {
    // The first path starts with port1 of pair 0. The second shares no prefix with pair 0 and
    // starts with port2 of pair 1.
    port1_ = plug("one", 0x0810, 0x0001, "usb-1c1b000.ohci-1/input0");
    port2_ = plug("two", 0x0810, 0x0001, "usb-1c1c000.ehci-1/input0");
  }

  SDL_JoystickID port1_ = -1;
  SDL_JoystickID port2_ = -1;
};

struct Answer {
  int value;
  int kept;
};
// The answer counts as "drop" when its low byte is 1.
const std::vector<Answer> kAnswers = {{1, 0}, {0x101, 0}, {0x201, 0}, {2, 1}, {0, 1}, {0x100, 1}, {-1, 1}};

TEST_F(InputHooks, PushButtonGetsKeyboardPressesAndDecidesTheirFate) {
  for (const auto& a : kAnswers) {
    g_answer = a.value;
    SDL_Event e = key(SDL_KEYDOWN, SDL_SCANCODE_TAB);  // Select
    // Every mapped keyboard press reaches push_button, whatever the previous answer was.
    EXPECT_EQ(global_event_filter(nullptr, &e), a.kept) << a.value;
  }
  EXPECT_EQ(g_pushed, std::vector<int>(kAnswers.size(), BUTTON_SOURCE_KEYBOARD | KEY_MAP_SELECT));

  g_pushed.clear();
  g_answer = 1;
  // Each code is the keyboard source 0x20000000 plus the button's position in the A, B, C, X, Y,
  // Z, Select, Start, Home, Reserved order: A 0, B 1, Start 7, Home 8.
  for (SDL_Scancode sc : {SDL_SCANCODE_A, SDL_SCANCODE_B, SDL_SCANCODE_SPACE, SDL_SCANCODE_POWER}) {
    SDL_Event e = key(SDL_KEYDOWN, sc);
    EXPECT_EQ(global_event_filter(nullptr, &e), 0);
  }
  // Q is not in the keyboard map. It is kept without any hook call, so g_pushed gets exactly four
  // codes.
  SDL_Event unmapped = key(SDL_KEYDOWN, SDL_SCANCODE_Q);
  EXPECT_EQ(global_event_filter(nullptr, &unmapped), 1);
  SDL_Event unknown = key(SDL_KEYDOWN, SDL_SCANCODE_UNKNOWN);  // not a key without a key
  EXPECT_EQ(global_event_filter(nullptr, &unknown), 1);
  EXPECT_EQ(g_pushed, (std::vector<int>{0x20000000, 0x20000001, 0x20000007, 0x20000008}));
  EXPECT_TRUE(g_popped.empty());
}

TEST_F(InputHooks, PopButtonGetsReleasesOfKeysAndJoypadButtons) {
  plug_both_ports();
  for (const auto& a : kAnswers) {
    g_answer = a.value;
    SDL_Event k = key(SDL_KEYUP, SDL_SCANCODE_B);
    SDL_Event b1 = button(SDL_JOYBUTTONUP, port1_, 13);  // Reserved
    SDL_Event b2 = button(SDL_JOYBUTTONUP, port2_, 0);   // Y
    EXPECT_EQ(global_event_filter(nullptr, &k), a.kept) << a.value;
    EXPECT_EQ(global_event_filter(nullptr, &b1), a.kept) << a.value;
    EXPECT_EQ(global_event_filter(nullptr, &b2), a.kept) << a.value;
  }
  // Reserved (9) on port 1 sets the top bit, 0x80000009, so it needs the unsigned cast. Y (4) on
  // port 2 gives 0x40000004.
  std::vector<int> once = {0x20000001, static_cast<int>(0x80000009u), 0x40000004};
  std::vector<int> expected;
  for (size_t i = 0; i < kAnswers.size(); ++i) expected.insert(expected.end(), once.begin(), once.end());
  EXPECT_EQ(g_popped, expected);
  EXPECT_TRUE(g_pushed.empty());
}

TEST_F(InputHooks, JoypadPressesAlwaysPass) {
  plug_both_ports();
  for (const auto& a : kAnswers) {
    g_answer = a.value;
    SDL_Event b1 = button(SDL_JOYBUTTONDOWN, port1_, 2);  // A
    SDL_Event b2 = button(SDL_JOYBUTTONDOWN, port2_, 12);  // Home
    // Joypad presses still reach push_button, but the filter keeps them (1) whatever the hook
    // answers.
    EXPECT_EQ(global_event_filter(nullptr, &b1), 1) << a.value;
    EXPECT_EQ(global_event_filter(nullptr, &b2), 1) << a.value;
  }
  EXPECT_EQ(g_pushed.size(), 2 * kAnswers.size());
  EXPECT_EQ(g_pushed[0], BUTTON_SOURCE_USB_PORT1 | KEY_MAP_A);
  EXPECT_EQ(g_pushed[1], BUTTON_SOURCE_USB_PORT2 | KEY_MAP_HOME);

  // Unmapped buttons never reach the hooks.
  g_pushed.clear();
  // Button 5 is not in the joypad map. The press is logged as unknown, and both events are dropped
  // before either hook runs; the log is captured only to keep the output quiet.
  SDL_Event stray = button(SDL_JOYBUTTONDOWN, port1_, 5);
  SDL_Event stray_up = button(SDL_JOYBUTTONUP, port1_, 5);
  testing::internal::CaptureStderr();
  EXPECT_EQ(global_event_filter(nullptr, &stray), 0);
  EXPECT_EQ(global_event_filter(nullptr, &stray_up), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(g_pushed.empty());
  EXPECT_TRUE(g_popped.empty());
}

TEST_F(InputHooks, QuitEndsTheLoop) {
  // SDL_QUIT is consumed, logged and ends the loop through update_loop.
  SDL_Event quit = plain(SDL_QUIT);
  testing::internal::CaptureStderr();
  EXPECT_EQ(global_event_filter(nullptr, &quit), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[VALUE] Ctrl + C exit.\n");
  EXPECT_EQ(g_loop_ends, 1);
}

}  // namespace
