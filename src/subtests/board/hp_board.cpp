/*
 * Headphone-board test: the power key's down and up events decide pass or fail, the draw hook
 * shows that result together with the listening question, and hp_board_run installs the SIGINT
 * handler before handing over to board_tool_screen with soundcheck. The event hook and the draw
 * hook share the hp_board atomics. A pass enables Yes and shows the cursor; a failure hides the
 * cursor and disables Yes.
 */
#include "hp_board.h"

#include "board_common.h"
#include "wq_input.h"
#include "wq_subtest.h"

namespace {

void signal_handler(int) { board_signal_quit("hp_board test quit\n"); }

}  // namespace

void hp_board_process_event(hp_board* board, const SDL_Event* event) {
  if (!board_is_key_event(event, board_key::power)) return;
  const int type = static_cast<int>(event->type);
  const int last = board->last.exchange(type);
  // The first power event only records its type; DOWN then UP passes on the UP, while DOWN then
  // DOWN (a key repeat) fails.
  if (last == 0) return;
  if (last != type) {
    board->result.store(BOARD_RESULT_SUCCESS);
    subtest_enable_item(1);
    subtest_enable_cursor(1);
  } else {
    board->result.store(BOARD_RESULT_FAILED);
    subtest_enable_cursor(0);
    // A hidden cursor left on "Yes" would still answer Yes on Escape or
    // SIGINT while the failure is shown.
    subtest_enable_item(0);
  }
}

int hp_board_draw(const hp_board* board, sdl_printf_font* font, SDL_Renderer* renderer,
                  const SDL_Color* background, int column, int row, int column_pixels,
                  int row_pixels) {
  const int x = column * column_pixels;
  const int result = board->result.load();
  board_draw_text(font, renderer, background, x, row * row_pixels,
                  "Please push power key at least twice");
  board_draw_text(font, renderer, background, x, (row + 1) * row_pixels,
                  "Power key on headphone board test result: ");
  board_draw_result(font, renderer, background, x + 28 * column_pixels, (row + 1) * row_pixels,
                    result);
  board_draw_text(font, renderer, background, x, (row + 3) * row_pixels, "Do you hear some sound?");
  // Before a pass the prompt is left out and 4 rows are reported, the blank row included; after a
  // pass the count is 5.
  if (result != BOARD_RESULT_SUCCESS) return 4;
  board_draw_text(font, renderer, background, x, (row + 4) * row_pixels,
                  "Select an option and push A button to confirm:");
  return 5;
}

int hp_board_run(void) {
  board_install_sigint(signal_handler);
  return board_tool_screen("HP Board Test", "/usr/local/bin/soundcheck", "headphone-audio-out");
}
