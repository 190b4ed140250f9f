// linekit_serial: the UART loopback test.
#include "uart_loopback.h"
#include "wq_subtest.h"

namespace {
// Both uart_draw and uart_serial_run receive this object, so they work on one shared state.
uart_test test;
}  // namespace

extern "C" int subtest_draw_custom(sdl_printf_font* font, SDL_Renderer* renderer,
                                   const SDL_Color* background, int column, int row,
                                   int column_pixels, int row_pixels) {
  // The loop uses the count uart_draw returns as the number of rows the program has used.
  return uart_draw(&test, font, renderer, background, column, row, column_pixels, row_pixels);
}

int main() { return uart_serial_run(&test); }
