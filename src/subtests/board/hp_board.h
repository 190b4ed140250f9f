// linekit_earpcb: the headphone-board test.
//
// soundcheck plays on the headphone output for the whole test; the operator
// presses and releases `power` and then says whether the headphones sound.
#pragma once

#include <SDL.h>

#include <atomic>

#include "sdl_printf.h"

struct hp_board {
  std::atomic<int> last{0};    // last power-key event type: 0, SDL_KEYDOWN or SDL_KEYUP
  std::atomic<int> result{0};  // index into result_texts
};

// The program's extern_process_event: every change between down and up of
// the power key passes (and lets the operator answer); the same type twice
// fails (and hides the answer, back on "No").
void hp_board_process_event(hp_board* board, const SDL_Event* event);

int hp_board_draw(const hp_board* board, sdl_printf_font* font, SDL_Renderer* renderer,
                  const SDL_Color* background, int column, int row, int column_pixels,
                  int row_pixels);

// The whole program; its exit status.
int hp_board_run(void);
