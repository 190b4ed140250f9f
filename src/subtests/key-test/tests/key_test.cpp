// The key test's event handling, fed through SDL's own event queue, and its
// screen drawn on a software renderer.
#include "key.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "board_tree.h"
#include "captured_output.h"

namespace {

// Tests the key test's pieces without its wait loop. run_steps restarts the state with
// key_btntest_begin, pushes each scripted Step through SDL's queue into key_dispatch_event, and
// calls key_frame or raises SIGINT where a step asks; it checks key_run_step after every step
// while capturing stderr. The fixture swaps key_keyboard_state for held_keys, so g_held stands for
// the keys down at start, and installs the real signal_handler. Table-driven cases compare mode,
// result, next key, ordered log lines and the result line; KeyScreen draws onto a software surface
// and counts label pixels by colour.
constexpr int kPower = 102, kEject0 = 104, kEject1 = 105, kInterrupt = 106, kReset = 107;
// Neither is a board key; Up restarts silently, A never fails a test.
constexpr int kLetterA = 4, kUpArrow = 82;

// Keys the test says are held (key_btntest_rearm reads them).
std::vector<int> g_held;
// Rebuilt from g_held on each call and sized to SDL_NUM_SCANCODES, so every board scancode passes
// the rearm's bound check.
const Uint8* held_keys(int* numkeys) {
  static Uint8 state[SDL_NUM_SCANCODES];
  memset(state, 0, sizeof state);
  for (int scancode : g_held) state[scancode] = 1;
  *numkeys = SDL_NUM_SCANCODES;
  return state;
}

// One scripted action. value holds a scancode, knob position, button, axis value, hat value or
// device index, depending on kind. kFrame and kSigint are handled by run_steps, not turned into
// events.
struct Step {
  enum Kind { kDown, kRepeat, kUp, kKnob, kButtonDown, kButtonUp, kAxis, kHat, kJoystickAdded, kFrame, kSigint, kQuit };
  Kind kind;
  int value = 0;
};
Step down(int scancode) { return {Step::kDown, scancode}; }
Step up(int scancode) { return {Step::kUp, scancode}; }
// A held key's auto-repeated key-down.
Step repeat(int scancode) { return {Step::kRepeat, scancode}; }
// Down then up for each key in turn: press({a, b}) gives down a, up a, down b, up b.
std::vector<Step> press(std::initializer_list<int> scancodes) {
  std::vector<Step> out;
  for (int s : scancodes) {
    out.push_back(down(s));
    out.push_back(up(s));
  }
  return out;
}
std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Zeroed so every field a step does not set is 0. The keycode is derived from the scancode, so the
// logged sym matches it.
SDL_Event event_of(const Step& step) {
  SDL_Event e;
  SDL_zero(e);
  switch (step.kind) {
    case Step::kDown:
    case Step::kRepeat:
    case Step::kUp:
      e.type = step.kind == Step::kUp ? SDL_KEYUP : SDL_KEYDOWN;
      e.key.repeat = step.kind == Step::kRepeat;
      e.key.keysym.scancode = static_cast<SDL_Scancode>(step.value);
      e.key.keysym.sym = SDL_SCANCODE_TO_KEYCODE(step.value);
      break;
    case Step::kKnob:
      e.type = KEYTEST_EVENT_KNOB;
      e.user.code = step.value;
      break;
    case Step::kButtonDown:
    case Step::kButtonUp:
      e.type = step.kind == Step::kButtonDown ? SDL_JOYBUTTONDOWN : SDL_JOYBUTTONUP;
      e.jbutton.button = static_cast<Uint8>(step.value);
      break;
    case Step::kAxis:
      e.type = SDL_JOYAXISMOTION;
      e.jaxis.axis = 1;
      e.jaxis.value = static_cast<Sint16>(step.value);
      break;
    case Step::kHat:
      e.type = SDL_JOYHATMOTION;
      e.jhat.value = static_cast<Uint8>(step.value);
      break;
    case Step::kJoystickAdded:
      e.type = SDL_JOYDEVICEADDED;
      e.jdevice.which = step.value;
      break;
    // Reached by kQuit; kFrame and kSigint never get here because run_steps handles them first.
    default:
      e.type = SDL_QUIT;
      break;
  }
  return e;
}

class KeyTest : public ::testing::Test {
 protected:
  // Only the events subsystem is started, once for the whole suite; no window is needed to push
  // and poll events.
  static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError(); }
  static void TearDownTestSuite() { SDL_Quit(); }
  void SetUp() override {
    // Routed to the real handler so raise(SIGINT) sets the run flag instead of ending the process.
    key_keyboard_state = held_keys;
    signal(SIGINT, signal_handler);
  }
  // Restores the default so a later SIGINT outside these tests is not swallowed.
  void TearDown() override { signal(SIGINT, SIG_DFL); }
};

struct Outcome {
  bool ended = false;
  std::string log;
};

// Pushes each event into SDL's queue and takes it out as the loop does;
// frames and signals come where the steps put them. Afterwards one more
// pass without an event, and the result line if the loop has ended.
Outcome run_steps(const std::vector<int>& held, const std::vector<Step>& steps) {
  // The run flag is set back to 1 because earlier runs leave it at 0 or 2.
  g_held = held;
  g_key_run = 1;
  key_btntest_begin();
  CapturedStderr err;
  Outcome outcome;
  for (const Step& step : steps) {
    if (outcome.ended) break;
    if (step.kind == Step::kFrame) {
      // Null renderer and fonts: only the mode and success rules run.
      key_frame(nullptr, nullptr, nullptr, 0);
    } else if (step.kind == Step::kSigint) {
      raise(SIGINT);
    } else {
      SDL_Event in = event_of(step);
      EXPECT_EQ(SDL_PushEvent(&in), 1) << SDL_GetError();
      SDL_Event out;
      // Drains the queue, so any event SDL queued as well is dispatched like the loop would.
      while (SDL_PollEvent(&out)) {
        if (key_dispatch_event(&out)) outcome.ended = true;
      }
    }
    // Checked after every step, as key_btntest does after each wait.
    if (!outcome.ended && !key_run_step()) outcome.ended = true;
  }
  // One more check, standing for the loop's next pass; it ends the run only if the flag is already
  // 2 or 0.
  if (!outcome.ended && !key_run_step()) outcome.ended = true;
  // The result line comes only when the loop ended, as key_btntest logs it only after leaving the
  // loop.
  if (outcome.ended) key_log_result();
  outcome.log = err.text();
  return outcome;
}

// Whether the lines appear in the log in this order.
::testing::AssertionResult in_order(const std::string& log, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = log.find(line, at);
    if (found == std::string::npos) return ::testing::AssertionFailure() << "no \"" << line << "\" in order in:\n" << log;
    at = found + line.size();
  }
  return ::testing::AssertionSuccess();
}

TEST_F(KeyTest, EventSequences) {
  const Step frame = {Step::kFrame};
  const Step quit = {Step::kQuit};
  struct Case {
    const char* what;
    bool auto_marker;
    std::vector<int> held;
    std::vector<Step> steps;
    int mode, result, next_key;
    std::vector<std::string> lines;  // in this order
    const char* result_line;         // nullptr: none
  };
  // Traces for some cases: wrong key, eject_sw0 released with next key 0, fails; A down gives
  // FAILED_WAITING and A up resets to testing with next 0. Two held, power accepted (next 1), then
  // eject_sw0 released with held_mask 0x06, fails with next still 1. Button 7 gives Freedom, the
  // interrupt press is only counted, and the frame returns to Produce with next 0. SIGINT, power
  // and eject_sw0 accepted, so next is 2 when the flag ends the run and Failed is logged.
  const Case cases[] = {
      {"keys in table order pass and end the test at the next frame", false, {},
       join({press({kPower, kEject0, kEject1, kInterrupt, kReset}), {frame}}), KEYTEST_MODE_PRODUCE,
       KEYTEST_PASSED, 5, {"[102] DOWN index=0\n", "[102] UP\n", "[107] DOWN index=4\n", "[107] UP\n"},
       "Result: Success\n"},
      {"a wrong key fails; the next press and release restarts", false, {},
       join({press({kEject0}), {down(kLetterA)}, {up(kLetterA)}, {quit}}), KEYTEST_MODE_PRODUCE,
       KEYTEST_TESTING, 0, {"[104] UP\n", "[4] DOWN index=-1\n", "reset the counter..\n", "interrupted by user.\n"},
       "Result: Failed\n"},
      {"two board keys held fail even in order", false, {},
       join({press({kPower}), {down(kEject0), down(kEject1), up(kEject0), quit}}), KEYTEST_MODE_PRODUCE,
       KEYTEST_FAILED, 1, {"[105] DOWN index=2\n", "[104] UP\n"}, "Result: Failed\n"},
      {"a key held at start counts as one press", false, {kPower}, {up(kPower), quit},
       KEYTEST_MODE_PRODUCE, KEYTEST_TESTING, 1, {"[102] UP\n"}, "Result: Failed\n"},
      {"other keys never fail; the Up arrow restarts", false, {},
       join({press({kPower, kLetterA, kEject0, kUpArrow}), {quit}}), KEYTEST_MODE_PRODUCE, KEYTEST_TESTING,
       0, {"[4] UP\n", "[82] UP\n"}, "Result: Failed\n"},
      {"a knob event fails a pass", false, {}, join({press({kPower}), {{Step::kKnob, 7}, quit}}),
       KEYTEST_MODE_PRODUCE, KEYTEST_FAILED, 1, {"interrupted by user.\n"}, "Result: Failed\n"},
      {"Auto mode judges nothing and logs no result", true, {},
       join({{frame}, press({kEject1, kPower}), {{Step::kKnob, 3}, frame, quit}}), KEYTEST_MODE_FREEDOM,
       KEYTEST_TESTING, 0, {"[105] UP\n", "interrupted by user.\n"}, nullptr},
      {"button 7 gives Freedom until the next frame", false, {},
       join({press({kPower}), {{Step::kButtonDown, 7}, {Step::kButtonUp, 7}}, press({kInterrupt}), {frame, quit}}),
       KEYTEST_MODE_PRODUCE, KEYTEST_TESTING, 0, {"reset the counter..\n", "[106] UP\n"}, "Result: Failed\n"},
      {"joystick up restarts", false, {},
       join({press({kPower}), {{Step::kAxis, -20000}}, press({kPower}), {{Step::kHat, SDL_HAT_UP}, quit}}),
       KEYTEST_MODE_PRODUCE, KEYTEST_TESTING, 0, {"reset the counter..\n", "reset the counter..\n"},
       "Result: Failed\n"},
      {"a joystick that cannot be opened is logged", false, {}, {{Step::kJoystickAdded, 99}, quit},
       KEYTEST_MODE_PRODUCE, KEYTEST_TESTING, 0, {"Joystick added.\n", "Open joystick error.\n"},
       "Result: Failed\n"},
      {"SIGINT ends the loop after the current pass", false, {},
       join({press({kPower, kEject0}), {{Step::kSigint}}}), KEYTEST_MODE_PRODUCE, KEYTEST_TESTING, 2, {},
       "Result: Failed\n"},
  };
  // The marker file is written only for auto_marker cases, inside that case's own BoardTree.
  for (const Case& c : cases) {
    BoardTree tree;
    if (c.auto_marker) tree.write("/mnt/UDISK/.startup", "");
    const Outcome outcome = run_steps(c.held, c.steps);
    const key_test_state* state = key_btntest_state();
    EXPECT_EQ(state->mode, c.mode) << c.what;
    EXPECT_EQ(state->result, c.result) << c.what;
    EXPECT_EQ(key_btntest_next_key(), c.next_key) << c.what;
    EXPECT_TRUE(in_order(outcome.log, c.lines)) << c.what;
    EXPECT_TRUE(outcome.ended) << c.what;
    // Only whether some result line appears; Freedom cases expect none at all.
    const size_t results = outcome.log.find("Result: ") == std::string::npos ? 0 : 1;
    EXPECT_EQ(results, c.result_line != nullptr ? 1u : 0u) << c.what << "\n" << outcome.log;
    if (c.result_line != nullptr) {
      EXPECT_NE(outcome.log.find(c.result_line), std::string::npos) << c.what << "\n" << outcome.log;
    }
  }
}

TEST_F(KeyTest, CountsAndMasks) {
  // Freedom mode: held at start and pressed again, presses and releases
  // counted per key, nothing judged; a held key's repeats are no presses.
  {
    BoardTree tree;
    tree.write("/mnt/UDISK/.startup", "");
    // Eject_sw1 held at start counts one down. The frame's switch to Freedom resets and rearms it
    // to one down again; repeats are skipped, so the two releases and the second press give 2 and
    // 2.
    run_steps({kEject1}, join({{{Step::kFrame}, repeat(kEject1), up(kEject1)},
                               {down(kEject1), repeat(kEject1), repeat(kEject1), up(kEject1)},
                               press({kLetterA})}));
  }
  // Points at the shared state, so it stays valid and shows each later run_steps.
  const key_test_state* state = key_btntest_state();
  EXPECT_EQ(state->down_counts[2], 2);
  EXPECT_EQ(state->up_counts[2], 2);
  EXPECT_EQ(state->held_mask, 0);
  EXPECT_EQ(state->result, KEYTEST_TESTING);

  // Produce: power accepted sets done bit 0x01; eject_sw0 still down leaves held bit 0x02.
  run_steps({}, join({press({kPower}), {down(kEject0)}}));
  EXPECT_EQ(state->done_mask, 0x01);
  EXPECT_EQ(state->held_mask, 0x02);

  // The knob position is kept; in Produce this also fails the test, which is not checked here.
  run_steps({}, {{Step::kKnob, 19}});
  EXPECT_EQ(key_btntest_knob(), 19);
}

// Calls the handler directly, not through a signal, to step the flag 1, 2, 0.
TEST_F(KeyTest, ASecondSigintEndsAtOnce) {
  g_key_run = 1;
  signal_handler(SIGINT);
  EXPECT_EQ(g_key_run, 2);
  signal_handler(SIGINT);
  EXPECT_EQ(g_key_run, 0);
  EXPECT_FALSE(key_run_step());
  // Put back to running so later tests start from a clean flag.
  g_key_run = 1;
}

// The screen: the panel's colour and each key label's colour by state.
class KeyScreen : public KeyTest {
 protected:
  void SetUp() override {
    KeyTest::SetUp();
    // Links the font path inside tree_ to a system font before sdl_printf_open loads sizes 36 and
    // 24.
    tree_.make_parents("/usr/local/fonts/default.ttf");
    ASSERT_EQ(symlink("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                      tree_.path("/usr/local/fonts/default.ttf").c_str()), 0);
    const SDL_Rect screen = {0, 0, 1280, 720};
    ASSERT_EQ(sdl_printf_init(&screen), 1);
    big_ = sdl_printf_open(36);
    small_ = sdl_printf_open(24);
    ASSERT_NE(big_, nullptr);
    ASSERT_NE(small_, nullptr);
    // ARGB8888, so each pixel compares directly with the 0xAARRGGBB constants below.
    surface_ = SDL_CreateRGBSurfaceWithFormat(0, 1280, 720, 32, SDL_PIXELFORMAT_ARGB8888);
    renderer_ = SDL_CreateSoftwareRenderer(surface_);
    ASSERT_NE(renderer_, nullptr);
  }
  void TearDown() override {
    SDL_DestroyRenderer(renderer_);
    SDL_FreeSurface(surface_);
    sdl_printf_close(small_);
    sdl_printf_close(big_);
    KeyTest::TearDown();
  }
  Uint32 pixel(int x, int y) const {
    // pitch is in bytes; dividing by 4 gives 32-bit pixels per row.
    return static_cast<const Uint32*>(surface_->pixels)[y * surface_->pitch / 4 + x];
  }
  // Pixels of exactly this colour in key i's label area.
  int label_pixels(int i, Uint32 colour) const {
    // Same grid origin as key_draw's labels, with a 340x60 box that fits within each 360-pixel
    // column.
    const int x0 = 110 + 360 * (i % 3), y0 = 300 + 76 * (i / 3);
    int n = 0;
    for (int y = y0; y < y0 + 60; ++y) {
      for (int x = x0; x < x0 + 340; ++x) n += pixel(x, y) == colour;
    }
    return n;
  }

  BoardTree tree_;
  sdl_printf_font* big_ = nullptr;
  sdl_printf_font* small_ = nullptr;
  SDL_Surface* surface_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
};

// Expected colours as ARGB8888 words, all fully opaque.
TEST_F(KeyScreen, PanelAndLabelColours) {
  const Uint32 black = 0xFF000000, green = 0xFF00FF00, white = 0xFFFFFFFF, red = 0xFFFF0000,
               blue = 0xFF0000FF, yellow = 0xFFFFFF00;
  struct Case {
    const char* what;
    std::vector<int> held;
    std::vector<Step> steps;
    Uint32 panel;
    std::vector<Uint32> labels;  // by key
  };
  const std::vector<Step> freedom = {{Step::kButtonDown, 7}, {Step::kButtonUp, 7}};
  // Freedom case: interrupt held at start and rearmed by the button 7 reset, plus eject_sw0 down,
  // gives green at keys 1 and 3; with no frame step, Produce never returns.
  const Case cases[] = {
      {"testing: done green, next yellow", {}, press({kPower}), black, {green, yellow, white, white, white}},
      {"passed", {}, press({kPower, kEject0, kEject1, kInterrupt, kReset}), green,
       {blue, blue, blue, blue, blue}},
      {"failed", {}, press({kPower, kEject1}), red, {green, black, black, black, black}},
      {"failed, waiting for a release", {}, join({press({kPower, kEject1}), {down(kLetterA)}}), black,
       {green, white, white, white, white}},
      {"freedom shows held keys", {kInterrupt}, join({freedom, {down(kEject0)}}), black,
       {white, green, white, green, white}},
  };
  for (const Case& c : cases) {
    run_steps(c.held, c.steps);
    // 3723000 ms draws the clock as [0001:02:03]; (95,285) lies only in the white border,
    // (105,580) inside the panel below the labels.
    key_draw(renderer_, big_, small_, 3723000);
    EXPECT_EQ(pixel(95, 285), white) << c.what << ": frame";
    EXPECT_EQ(pixel(105, 580), c.panel) << c.what << ": panel";
    // Colours that must be absent from a label area; the label's own colour and the panel colour,
    // which shows behind the text, are skipped.
    const Uint32 label_colours[] = {green, white, blue, black, yellow};
    for (int i = 0; i < KEYTEST_BOARD_KEYS; ++i) {
      // At least 21 pixels of exactly the expected colour per label.
      EXPECT_GT(label_pixels(i, c.labels[i]), 20) << c.what << ": key " << i;
      for (Uint32 other : label_colours) {
        if (other == c.labels[i] || other == c.panel) continue;
        EXPECT_EQ(label_pixels(i, other), 0) << c.what << ": key " << i << " colour " << std::hex << other;
      }
    }
  }
}

}  // namespace
