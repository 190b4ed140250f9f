// Key and knob test: the five board keys must be pressed and released once
// each, one at a time, in table order (Produce mode); in Freedom mode the
// screen only shows which keys are held and how often each went down and
// up. The knob's position events fail a Produce pass. The result goes
// through wq_log ("Result: Success" / "Result: Failed"), in Produce mode only.
#pragma once

#include <SDL.h>
#include <signal.h>

#include "sdl_printf.h"

// Knob position 0-19 in the code field; posted by the board's knob source.
#define KEYTEST_EVENT_KNOB 0x8001
#define KEYTEST_BOARD_KEYS 5

typedef struct board_key {
  int scancode;  // SDL scancode
  const char* name;
} board_key;

// power, eject_sw0, eject_sw1, interrupt, reset: the order Produce demands.
extern const board_key g_board_keys[KEYTEST_BOARD_KEYS];

#define KEYTEST_MODE_PRODUCE 0
#define KEYTEST_MODE_FREEDOM 1

#define KEYTEST_TESTING 0
#define KEYTEST_PASSED 1
#define KEYTEST_FAILED (-1)
#define KEYTEST_FAILED_WAITING 2  // failed; the next key release restarts

typedef struct key_test_state {
  int mode;
  int result;
  int held_mask;  // bit i while board key i is down
  int done_mask;  // bit i once key i was accepted (Produce)
  int up_counts[KEYTEST_BOARD_KEYS];
  int down_counts[KEYTEST_BOARD_KEYS];
} key_test_state;

extern int g_pid;
extern const int FPS;
// 1 running; 2 after a first SIGINT (ends after the current pass); 0 ends.
extern volatile sig_atomic_t g_key_run;
// Where key_btntest_rearm reads the held keys from (SDL_GetKeyboardState).
extern const Uint8* (*key_keyboard_state)(int* numkeys);

// The whole test; always 0. Orientation 0-3 (negative is 0) for the text.
int key_btntest(int orientation);
// SIGINT: run flag 1 -> 2, anything else -> 0.
void signal_handler(int signal_number);
// Counts the board keys held right now as pressed; result 0, knob untouched.
void key_btntest_rearm(key_test_state* state);

// The pieces key_btntest runs, for tests.
key_test_state* key_btntest_state(void);
int key_btntest_next_key(void);
int key_btntest_knob(void);
// Zeroes the state and the next expected key, then rearms.
void key_btntest_begin(void);
// Handles one event; 1 when the loop must end at once (quit).
int key_dispatch_event(const SDL_Event* event);
// Run flag 2 becomes 0; false once the loop is to end.
bool key_run_step(void);
// The frame's rules: mode from the marker file, and the success signal
// once a Produce pass is complete. Draws when renderer and fonts are given.
void key_frame(SDL_Renderer* renderer, sdl_printf_font* big, sdl_printf_font* small, Uint64 elapsed_ms);
// Draws the screen of the current state.
void key_draw(SDL_Renderer* renderer, sdl_printf_font* big, sdl_printf_font* small, Uint64 elapsed_ms);
// Logs the result (Produce mode only).
void key_log_result(void);
