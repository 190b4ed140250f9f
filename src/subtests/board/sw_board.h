// linekit_buttonpcb: the switch-board test.
//
// glowcheck runs for the whole test; the operator presses and releases
// `interrupt`, then `reset`, and then says whether every LED of the board
// lights up.
#pragma once

#include <SDL.h>

#include <atomic>

#include "sdl_printf.h"

// The keys in the order they must be tested (interrupt, reset).
extern const int sw_board_keys[2];

struct sw_board {
  std::atomic<int> stage{0};       // index of the key under test; 2 when both passed
  std::atomic<int> last[2] = {};   // last event type seen per key: 0, SDL_KEYDOWN or SDL_KEYUP
  std::atomic<int> result[2] = {}; // index into result_texts per key
};

// The program's extern_process_event: a press and release of the key under
// test passes it and moves on; two downs (a key repeat) or two ups in a row
// mark it failed until the next clean change; any other event forgets the
// half-seen pair.
void sw_board_process_event(sw_board* board, const SDL_Event* event);

int sw_board_draw(const sw_board* board, sdl_printf_font* font, SDL_Renderer* renderer,
                  const SDL_Color* background, int column, int row, int column_pixels,
                  int row_pixels);

// The whole program; its exit status.
int sw_board_run(void);
