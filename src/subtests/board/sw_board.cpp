/*
 * Switch-board test: a two-stage key check in which the event hook steps through sw_board_keys,
 * interrupt first and then reset. The draw hook shows each key's result and, once both keys pass,
 * the LED question. sw_board_run installs the SIGINT handler and hands over to board_tool_screen
 * with glowcheck, which starts with the cursor off; only a pass of the second key turns it on.
 */
#include "sw_board.h"

#include "board_common.h"
#include "wq_input.h"
#include "wq_subtest.h"

const int sw_board_keys[2] = {board_key::interrupt, board_key::reset};

namespace {

void signal_handler(int) { board_signal_quit("sw_board test quit\n"); }

}  // namespace

void sw_board_process_event(sw_board* board, const SDL_Event* event) {
  const int stage = board->stage.load();
  // Both keys have passed, so later events change nothing.
  if (stage >= 2) return;
  if (!board_is_key_event(event, sw_board_keys[stage])) {
    board->last[stage].store(0);
    return;
  }
  const int type = static_cast<int>(event->type);
  const int last = board->last[stage].exchange(type);
  // The first event of a pair only records its type; DOWN then UP passes and moves on, while DOWN
  // then DOWN fails and keeps this key under test.
  if (last == 0) return;
  if (last != type) {
    board->result[stage].store(BOARD_RESULT_SUCCESS);
    board->stage.store(stage + 1);
    // Only the move to stage 2 shows the cursor; a pass of the first key leaves it hidden.
    if (stage + 1 == 2) subtest_enable_cursor(1);
  } else {
    // The stage stays where it is and last keeps this type, so the next opposite event can still
    // pass this key.
    subtest_enable_cursor(0);
    board->result[stage].store(BOARD_RESULT_FAILED);
  }
}

int sw_board_draw(const sw_board* board, sdl_printf_font* font, SDL_Renderer* renderer,
                  const SDL_Color* background, int column, int row, int column_pixels,
                  int row_pixels) {
  const int x = column * column_pixels;
  // Both results share one column so that they line up.
  const int result_x = x + 28 * column_pixels;
  board_draw_text(font, renderer, background, x, row * row_pixels,
                  "Please press interrupt&reset key in order");
  board_draw_text(font, renderer, background, x, (row + 1) * row_pixels,
                  "'interrupt' key on sw board test result: ");
  board_draw_result(font, renderer, background, result_x, (row + 1) * row_pixels,
                    board->result[0].load());
  board_draw_text(font, renderer, background, x, (row + 2) * row_pixels,
                  "'reset' key on sw board test result: ");
  board_draw_result(font, renderer, background, result_x, (row + 2) * row_pixels,
                    board->result[1].load());
  // Until both keys pass, 3 rows are reported; afterwards the question rows at row+4 and row+5
  // bring the count to 6.
  if (board->stage.load() < 2) return 3;
  board_draw_text(font, renderer, background, x, (row + 4) * row_pixels,
                  "Do you see all LED on sw-borad lights up?");
  board_draw_text(font, renderer, background, x, (row + 5) * row_pixels,
                  "Select an option and press A button to confirm:");
  return 6;
}

int sw_board_run(void) {
  board_install_sigint(signal_handler);
  return board_tool_screen("SW Board Test", "/usr/local/bin/glowcheck", nullptr);
}
