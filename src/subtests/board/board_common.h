// What the board tests share: the result texts and their drawing, the quit
// path of their SIGINT handlers, the maker's tools as commands, and the
// screen of a test that keeps one tool running for its whole length.
#pragma once

#include <SDL.h>

#include <string>

#include "sdl_printf.h"
#include "wq_process.h"

enum board_result_index {
  BOARD_RESULT_UNTESTED = 0,
  BOARD_RESULT_SUCCESS = 1,
  BOARD_RESULT_FAILED = 2,
};

struct board_result_text {
  const char* text;
  SDL_Color color;
};
// "----" white, "success" green, "failed" red.
extern const board_result_text result_texts[3];

// White text at x, y on the loop's background box.
void board_draw_text(sdl_printf_font* font, SDL_Renderer* renderer, const SDL_Color* background,
                     int x, int y, const char* text);
// The result text of `index` in its colour; an index out of range shows as untested.
void board_draw_result(sdl_printf_font* font, SDL_Renderer* renderer, const SDL_Color* background,
                       int x, int y, int index);

// True for a key down or key up of `scancode`.
bool board_is_key_event(const SDL_Event* event, int scancode);

// "<program under BOARD_ROOT> <arguments>", or "" when that cannot run as
// the one command meant: the process module splits commands at spaces, so a
// program path holding a space would start something else, and a command
// longer than the module keeps would be cut.
std::string board_tool_command(const char* program, const char* arguments);

// Starts the tool through the process module. NULL, with a line on standard
// error when the command was refused, when it cannot be started.
wq_process* board_tool_start(const char* program, const char* arguments,
                             wq_process_callback callback, void* user);

// Writes `size` bytes, stopping early when the descriptor fails or would
// block. Async-signal-safe.
void board_write_all(int fd, const void* data, size_t size);

// Installs `handler` for SIGINT.
void board_install_sigint(void (*handler)(int));
// For SIGINT handlers (async-signal-safe): ends the subtest loop with its
// current answer and writes `line` on standard error with write(2), so that
// it never waits on a stdio lock the interrupted code may hold.
void board_signal_quit(const char* line);
// How many quit requests have been made so far.
unsigned board_quit_requests();

// The screen of a test that runs one tool for its whole length: starts the
// tool, runs the subtest loop with `title` (Yes allowed, cursor off until
// the program's hook turns it on, Escape ends, mapped keys reach the hooks
// unchanged) and stops the tool. 1 when the tool cannot be started (nothing
// shown), else 0.
int board_tool_screen(const char* title, const char* program, const char* arguments);
