// linekit_buttonpcb: the switch-board test.
#include "sw_board.h"
#include "wq_subtest.h"

namespace {
// The one state that both hooks hand to the sw_board functions; being static, it starts at stage 0
// with every result untested.
sw_board board;
}  // namespace

// Replaces the module's do-nothing hook; the loop ignores the 0 that is returned.
extern "C" int extern_process_event(const SDL_Event* event) {
  sw_board_process_event(&board, event);
  return 0;
}

extern "C" int subtest_draw_custom(sdl_printf_font* font, SDL_Renderer* renderer,
                                   const SDL_Color* background, int column, int row,
                                   int column_pixels, int row_pixels) {
  return sw_board_draw(&board, font, renderer, background, column, row, column_pixels, row_pixels);
}

int main() { return sw_board_run(); }
