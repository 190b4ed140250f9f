// linekit_cardpcb: the SD-board test.
#include "sd_board.h"
#include "wq_subtest.h"

namespace {
// Shared by the draw hook and sd_board_run; its run flag starts at 1.
sd_board board;
}  // namespace

extern "C" int subtest_draw_custom(sdl_printf_font* font, SDL_Renderer* renderer,
                                   const SDL_Color* background, int column, int row,
                                   int column_pixels, int row_pixels) {
  return sd_board_draw(&board, font, renderer, background, column, row, column_pixels, row_pixels);
}

// There is no event hook here, so the default one leaves every event to the loop.
int main() { return sd_board_run(&board); }
