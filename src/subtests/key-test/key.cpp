/*
 * Implements the board key test as shared state plus a frame loop. key_btntest opens the screen,
 * zeroes the state through key_btntest_begin, then waits for events until the next frame is due.
 * Each event goes to key_dispatch_event, which updates g_state, g_next_key, the button latch and
 * the knob. key_run_step turns the SIGINT flag into the decision to stop. Every kFrameMs,
 * key_frame picks the mode from the marker file, draws, and raises SIGINT once a Produce pass is
 * complete; after the loop the result is logged and SDL is shut down.
 */
#include "key.h"

#include <limits.h>
#include <string.h>
#include <unistd.h>

#include "board_root.h"
#include "wq_base.h"

// Index i in this table is bit 1 << i in held_mask and done_mask, and is also the position
// g_next_key must reach in order.
const board_key g_board_keys[KEYTEST_BOARD_KEYS] = {
    {102, "power"}, {104, "eject_sw0"}, {105, "eject_sw1"}, {106, "interrupt"}, {107, "reset"},
};

int g_pid;
const int FPS = 50;
// Only signal_handler writes it, hence volatile sig_atomic_t; key_run_step and key_frame read it.
volatile sig_atomic_t g_key_run = 1;
// A function pointer so tests can supply their own table of held keys; it defaults to SDL's
// keyboard state.
const Uint8* (*key_keyboard_state)(int* numkeys) = SDL_GetKeyboardState;

// Every message carries this file's path, the calling function name given here and the line of the
// call.
#define KEY_LOG(func, level, ...) \
  wq_log("src/subtests/key-test/key", func, __LINE__, "CPANNEL", level, __VA_ARGS__)

namespace {

// Passed through board_path_buf before access() tests whether it exists; its presence selects
// Auto, which means Freedom mode.
constexpr char kAutoMarker[] = "/mnt/UDISK/.startup";
// Frames are drawn at most once per 50 ms, whatever the event rate.
constexpr int kFrameMs = 50;
// key_draw's fixed coordinates are laid out in this logical space; the renderer scales it to the
// window.
constexpr int kLogicalWidth = 1280;
constexpr int kLogicalHeight = 720;
// The Up arrow's release restarts the test silently; other non-board keys do nothing but log.
constexpr int kUpArrowScancode = 82;
// Joypad button whose press followed by release switches to Freedom mode.
constexpr int kFreedomButton = 7;

const SDL_Color kBlack = {0, 0, 0, 255};
const SDL_Color kGreen = {0, 255, 0, 255};
const SDL_Color kWhite = {255, 255, 255, 255};
const SDL_Color kRed = {255, 0, 0, 255};
const SDL_Color kBlue = {0, 0, 255, 255};
const SDL_Color kYellow = {255, 255, 0, 255};

// The single state every handler reads and writes; reset() clears its masks and counts,
// key_btntest_begin clears all of it.
key_test_state g_state;
// Index of the key Produce accepts next; 5 (KEYTEST_BOARD_KEYS) means all were accepted.
int g_next_key = 0;
// Set by a button 7 press, so only a release that follows a press seen here switches mode.
bool g_button_latch = false;
// Last knob position, taken from the code field of a KEYTEST_EVENT_KNOB event.
int g_knob = 0;
// Whether the marker existed at the last frame; it picks the title.
bool g_auto_mode = false;

// Linear search of the five entries; any scancode not on the board, such as 4 (letter A), gives
// -1.
int board_index(int scancode) {
  for (int i = 0; i < KEYTEST_BOARD_KEYS; ++i) {
    if (g_board_keys[i].scancode == scancode) return i;
  }
  return -1;
}

// Clear and restart (result back to testing).
void reset(bool say_so) {
  // Mode, knob and button latch are left as they are; only the pass progress and counters restart.
  if (say_so) KEY_LOG("dispatch_event", 0, "reset the counter..\n");
  g_next_key = 0;
  g_state.held_mask = 0;
  g_state.done_mask = 0;
  memset(g_state.up_counts, 0, sizeof g_state.up_counts);
  memset(g_state.down_counts, 0, sizeof g_state.down_counts);
  // Rearming after the clear counts a board key still held as pressed, so its coming release is
  // judged like any press; it also puts the result back to testing.
  key_btntest_rearm(&g_state);
}

bool auto_marker_present() {
  char path[PATH_MAX];
  // A null from board_path_buf counts as no marker.
  return board_path_buf(kAutoMarker, path, sizeof path) != nullptr && access(path, F_OK) == 0;
}

// Judges keys on release. Example in Produce: power (i=0) released while held_mask is 0x01 sets
// done bit 0 and next key 1, while releasing eject_sw0 first fails the test.
void on_key_up(const SDL_KeyboardEvent& key) {
  const int scancode = key.keysym.scancode;
  // Checked before the board lookup, so any release, board key or not, only restarts; it is not
  // counted or logged.
  if (g_state.result == KEYTEST_FAILED_WAITING) {
    reset(true);  // back to testing
    return;
  }
  const int i = board_index(scancode);
  if (i >= 0) {
    // A power, eject_sw0 or eject_sw1 accepted... each board key maps to one bit, so with
    // eject_sw0 and eject_sw1 both held (0x06) releasing eject_sw0 fails even in order.
    const int bit = 1 << i;
    if (g_state.mode == KEYTEST_MODE_PRODUCE && g_state.result == KEYTEST_TESTING) {
      // Accepted only in order and with no other board key held.
      if (i == g_next_key && g_state.held_mask == bit) {
        g_state.done_mask |= bit;
        g_next_key = i + 1;
        // After reset (i=4) is accepted, next becomes 5, equal to the key count, and the pass is
        // complete.
        if (g_next_key == KEYTEST_BOARD_KEYS) g_state.result = KEYTEST_PASSED;
      } else {
        // A failure stays until any key goes down, which moves it to FAILED_WAITING.
        g_state.result = KEYTEST_FAILED;
      }
    }
    // The held bit and counts update in every mode and result, so Freedom's display and the
    // counters keep tracking after a failure or pass.
    g_state.held_mask &= ~bit;
    g_state.up_counts[i] += 1;
  } else if (scancode == kUpArrowScancode) {
    reset(false);
  }
  KEY_LOG("dispatch_event", 0, "%d[%d] UP\n", key.keysym.sym, scancode);
}

void on_key_down(const SDL_KeyboardEvent& key) {
  // Held keys repeat: that is not another press.
  if (key.repeat != 0) return;
  const int scancode = key.keysym.scancode;
  const int i = board_index(scancode);
  // A non-board key is logged with index -1.
  KEY_LOG("dispatch_event", 0, "%d[%d] DOWN index=%d\n", key.keysym.sym, scancode, i);
  if (i >= 0) {
    g_state.held_mask |= 1 << i;
    g_state.down_counts[i] += 1;
  }
  // Any key down arms the restart; its release then calls reset through on_key_up.
  if (g_state.result == KEYTEST_FAILED) g_state.result = KEYTEST_FAILED_WAITING;
}

// Colours key_draw uses for the panel and key labels in each state.
struct key_colours {
  SDL_Color panel;
  SDL_Color marked;  // a key whose bit is set
  SDL_Color other;
  // True only while a Produce test is still running.
  bool next_in_yellow;
};

// Freedom ignores the result. FAILED_WAITING falls to the default, so the panel turns black again
// before the restart.
key_colours colours_for(const key_test_state& state) {
  if (state.mode == KEYTEST_MODE_FREEDOM) return {kBlack, kGreen, kWhite, false};
  switch (state.result) {
    case KEYTEST_PASSED:
      return {kGreen, kBlue, kBlack, false};
    case KEYTEST_FAILED:
      return {kRed, kGreen, kBlack, false};
    case KEYTEST_TESTING:
      return {kBlack, kGreen, kWhite, true};
    default:
      return {kBlack, kGreen, kWhite, false};
  }
}

// SDL objects key_btntest owns; any may stay null when its creation fails, and sdl_end releases
// only the non-null ones.
struct key_screen {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  sdl_printf_font* big = nullptr;
  sdl_printf_font* small = nullptr;
};

// Logs and carries on after each failure except a missing display, which returns with everything
// null; the loop then runs its rules without drawing.
void sdl_init(key_screen* screen, int orientation) {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK) != 0) {
    KEY_LOG("sdl_init", 3, "[ERROR] SDL_Init().\n");
    KEY_LOG("sdl_init", 3, "[ERROR] SDL_GetError=%s.\n", SDL_GetError());
  }
  if (SDL_GetNumVideoDisplays() < 1) {
    KEY_LOG("sdl_init", 3, "[ERROR] Connot find display.\n");
    return;
  }
  SDL_Rect bounds = {0, 0, 0, 0};
  SDL_GetDisplayBounds(0, &bounds);
  KEY_LOG("sdl_init", 1, "Running on %dx%d\n", bounds.w, bounds.h);
  if (!sdl_printf_init(&bounds)) KEY_LOG("sdl_init", 3, "[ERROR] sdl_printf_init().\n");
  sdl_printf_set_orientation(orientation);

  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  if (SDL_CreateWindowAndRenderer(bounds.w, bounds.h, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE,
                                  &screen->window, &screen->renderer) != 0) {
    KEY_LOG("sdl_init", 3, "[ERROR] SDL_CreateWindowAndRenderer().\n");
    KEY_LOG("sdl_init", 3, "[ERROR] SDL_GetError=%s.\n", SDL_GetError());
    // Cleared so sdl_end never destroys anything left by a failed call.
    screen->window = nullptr;
    screen->renderer = nullptr;
  } else {
    SDL_RenderSetLogicalSize(screen->renderer, kLogicalWidth, kLogicalHeight);
  }

  // 36-point for the title and key labels, 24-point for the timer and info lines.
  screen->big = sdl_printf_open(36);
  screen->small = sdl_printf_open(24);
  if (screen->big == nullptr || screen->small == nullptr) KEY_LOG("sdl_init", 3, "[ERROR] sdl_printf_open().\n");
}

void sdl_end(key_screen* screen) {
  // Pending events are dropped before the fonts, renderer, window and SDL go.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  if (screen->big != nullptr) sdl_printf_close(screen->big);
  if (screen->small != nullptr) sdl_printf_close(screen->small);
  if (screen->renderer != nullptr) SDL_DestroyRenderer(screen->renderer);
  if (screen->window != nullptr) SDL_DestroyWindow(screen->window);
  SDL_Quit();
}

}  // namespace

// The first SIGINT moves 1 to 2 so the current pass still runs; a second (from 2), or any other
// value, gives 0.
void signal_handler(int signal_number) {
  (void)signal_number;
  g_key_run = g_key_run == 1 ? 2 : 0;
}

// Scancodes beyond the reported count, or a null table, count as not held. Bits are only ORed in,
// so callers clear the masks first.
void key_btntest_rearm(key_test_state* state) {
  int count = 0;
  const Uint8* keys = key_keyboard_state(&count);
  for (int i = 0; keys != nullptr && i < KEYTEST_BOARD_KEYS; ++i) {
    const int scancode = g_board_keys[i].scancode;
    if (scancode < count && keys[scancode]) {
      state->held_mask |= 1 << i;
      state->down_counts[i] += 1;
    }
  }
  // This also brings a FAILED or PASSED result back to testing.
  state->result = KEYTEST_TESTING;
}

key_test_state* key_btntest_state(void) { return &g_state; }
int key_btntest_next_key(void) { return g_next_key; }
int key_btntest_knob(void) { return g_knob; }

// Unlike reset, this also zeroes mode (Produce), result, the latch, the knob and the auto flag.
void key_btntest_begin(void) {
  memset(&g_state, 0, sizeof g_state);
  g_next_key = 0;
  g_button_latch = false;
  g_knob = 0;
  g_auto_mode = false;
  key_btntest_rearm(&g_state);
}

// Returns 1 only for SDL_QUIT; every other event updates the shared state and returns 0.
int key_dispatch_event(const SDL_Event* event) {
  switch (event->type) {
    case SDL_QUIT:
      KEY_LOG("key_btntest", 0, "interrupted by user.\n");
      return 1;
    case SDL_KEYDOWN:
      on_key_down(event->key);
      break;
    case SDL_KEYUP:
      on_key_up(event->key);
      break;
    case SDL_JOYAXISMOTION:
      // Stick axis 1 pushed negative (for example -20000) or the hat at up restarts like the Up
      // arrow, but with a log line.
      if (event->jaxis.axis == 1 && event->jaxis.value < 0) reset(true);
      break;
    case SDL_JOYHATMOTION:
      if (event->jhat.value == SDL_HAT_UP) reset(true);
      break;
    case SDL_JOYBUTTONDOWN:
      if (event->jbutton.button == kFreedomButton) g_button_latch = true;
      break;
    case SDL_JOYBUTTONUP:
      // The latch means a release with no press seen since begin does nothing.
      if (event->jbutton.button == kFreedomButton && g_button_latch) {
        // Freedom lasts only until the next frame, where key_frame brings Produce back unless the
        // marker exists.
        g_state.mode = KEYTEST_MODE_FREEDOM;
        reset(true);
        g_button_latch = false;
      }
      break;
    case SDL_JOYDEVICEADDED:
      KEY_LOG("dispatch_event", 0, "Joystick added.\n");
      // A failure is only logged; the loop goes on.
      if (SDL_JoystickOpen(event->jdevice.which) == nullptr) {
        KEY_LOG("dispatch_event", 3, "Open joystick error.\n");
      }
      break;
    case SDL_JOYDEVICEREMOVED: {
      KEY_LOG("dispatch_event", 0, "Joystick removed.\n");
      SDL_Joystick* joystick = SDL_JoystickFromInstanceID(event->jdevice.which);
      if (joystick != nullptr) SDL_JoystickClose(joystick);
      break;
    }
    // Fails a Produce test whatever its result, even a completed one, before the frame that would
    // end it; the position is kept in every mode.
    case KEYTEST_EVENT_KNOB:
      if (g_state.mode == KEYTEST_MODE_PRODUCE) g_state.result = KEYTEST_FAILED;
      g_knob = event->user.code;
      break;
    default:
      break;
  }
  return 0;
}

bool key_run_step(void) {
  // A pending first SIGINT ends the loop here, after the event of this pass was handled.
  if (g_key_run == 2) g_key_run = 0;
  return g_key_run != 0;
}

void key_frame(SDL_Renderer* renderer, sdl_printf_font* big, sdl_printf_font* small, Uint64 elapsed_ms) {
  // The marker file decides the mode; button 7's Freedom lasts until here.
  g_auto_mode = auto_marker_present();
  // Each mode change resets the counters quietly, so both modes start from a clean count.
  if (g_auto_mode && g_state.mode == KEYTEST_MODE_PRODUCE) {
    g_state.mode = KEYTEST_MODE_FREEDOM;
    reset(false);
  } else if (!g_auto_mode && g_state.mode == KEYTEST_MODE_FREEDOM) {
    g_state.mode = KEYTEST_MODE_PRODUCE;
    reset(false);
  }
  // Without a renderer the mode and success rules still run.
  if (renderer != nullptr) key_draw(renderer, big, small, elapsed_ms);
  // The handler runs before raise returns and sets the flag to 2, so the next key_run_step ends
  // the loop and key_log_result logs success; the flag check stops a second raise.
  if (g_key_run == 1 && g_state.mode == KEYTEST_MODE_PRODUCE && g_state.result == KEYTEST_PASSED) {
    raise(SIGINT);  // ends the loop through the same path as an operator's Ctrl-C
  }
}

// Redraws the whole screen: title, elapsed clock, mode, key order, then the framed panel with one
// label per key.
void key_draw(SDL_Renderer* renderer, sdl_printf_font* big, sdl_printf_font* small, Uint64 elapsed_ms) {
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);

  const char* title = g_auto_mode ? "Key Test (Auto)" : "Key Test";
  const int title_lines = sdl_printf_ext(big, renderer, nullptr, &kWhite, 3, 1, 0, 0, title);
  // 3723000 ms is 3723 s, shown as [0001:02:03].
  const Uint64 seconds = elapsed_ms / 1000;
  sdl_printf(small, renderer, nullptr, &kWhite, 0, 1026, 38 * (title_lines + 2), "[%04u:%02u:%02u]",
             static_cast<unsigned>(seconds / 3600), static_cast<unsigned>(seconds / 60 % 60),
             static_cast<unsigned>(seconds % 60));
  // Rows move down by the line count each sdl_printf_ext call returns.
  int row = 1 + title_lines + 1;
  row += sdl_printf_ext(small, renderer, nullptr, &kWhite, 3, row, 0, 0,
                        g_state.mode == KEYTEST_MODE_FREEDOM ? "Mode: Freedom" : "Mode: Produce");
  char order[128] = "Order:";
  for (const board_key& key : g_board_keys) {
    // Each limit is the space left minus one for the terminator; the five names fit well inside
    // 128 bytes.
    strncat(order, " ", sizeof order - strlen(order) - 1);
    strncat(order, key.name, sizeof order - strlen(order) - 1);
  }
  row += sdl_printf_ext(small, renderer, nullptr, &kWhite, 3, row, 0, 0, order);
  sdl_printf_ext(small, renderer, nullptr, &kWhite, 3, row, 0, 0, "Push any key to clear and restart");

  const key_colours colours = colours_for(g_state);
  // A white border, 10 px wide, around the panel: outer spans x 90..1190 and y 280..600, inner
  // spans x 100..1180 and y 290..590.
  const SDL_Rect outer = {90, 280, 1100, 320};
  const SDL_Rect inner = {100, 290, 1080, 300};
  sdl_fill_rect(renderer, &outer, &kWhite);
  sdl_fill_rect(renderer, &inner, &colours.panel);

  // Freedom marks the keys held now, Produce the keys already accepted.
  const int mask = g_state.mode == KEYTEST_MODE_FREEDOM ? g_state.held_mask : g_state.done_mask;
  for (int i = 0; i < KEYTEST_BOARD_KEYS; ++i) {
    const SDL_Color* colour = &colours.other;
    // A marked key wins over the yellow next key.
    if (mask & (1 << i)) {
      colour = &colours.marked;
    } else if (colours.next_in_yellow && i == g_next_key) {
      colour = &kYellow;
    }
    // Three labels per row: key i sits at x 110+360*(i%3), y 300+76*(i/3), for example reset (i=4)
    // at (470, 376), as name(downs,ups).
    sdl_printf(big, renderer, nullptr, colour, 0, 110 + 360 * (i % 3), 300 + 76 * (i / 3), "%s(%u,%u)",
               g_board_keys[i].name, static_cast<unsigned>(g_state.down_counts[i]),
               static_cast<unsigned>(g_state.up_counts[i]));
  }
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
  SDL_RenderPresent(renderer);
}

void key_log_result(void) {
  // Freedom logs nothing; Produce logs Failed unless the pass completed, so quitting mid-test logs
  // Failed.
  if (g_state.mode != KEYTEST_MODE_PRODUCE) return;
  KEY_LOG("key_btntest", 0, g_state.result == KEYTEST_PASSED ? "Result: Success\n" : "Result: Failed\n");
}

int key_btntest(int orientation) {
  if (orientation < 0) orientation = 0;
  key_screen screen;
  sdl_init(&screen, orientation);
  key_btntest_begin();
  const Uint64 start = SDL_GetTicks64();
  Uint64 next_frame = start;  // the first wait returns at once
  for (;;) {
    const Uint64 now = SDL_GetTicks64();
    // Time left until the next frame, or 0 once it is due.
    const int wait_ms = next_frame > now ? static_cast<int>(next_frame - now) : 0;
    SDL_Event event;
    // Only a quit breaks at once, skipping the frame; a timeout dispatches nothing.
    if (SDL_WaitEventTimeout(&event, wait_ms) && key_dispatch_event(&event)) break;
    // Read before the frame and acted on after it, so a frame that is due is still drawn on the
    // last pass.
    const bool running = key_run_step();
    const Uint64 after = SDL_GetTicks64();
    if (after >= next_frame) {
      // Null renderer when either font is missing, so key_frame applies its rules without drawing.
      key_frame(screen.big != nullptr && screen.small != nullptr ? screen.renderer : nullptr, screen.big,
                screen.small, after - start);
      next_frame = after + kFrameMs;
    }
    if (!running) break;
  }
  // Logged after the loop however it ended: quit, SIGINT or a complete pass.
  key_log_result();
  sdl_end(&screen);
  return 0;
}
