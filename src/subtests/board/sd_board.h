// linekit_cardpcb: the SD-board test.
//
// A monitor thread runs mmcprobe again and again; each output line of the
// tool is echoed on standard output (the result lines a launcher reads come
// from the tool) and its result texts decide what the screen shows. The
// operator watches and ends the test with Escape.
#pragma once

#include <SDL.h>
#include <pthread.h>

#include <atomic>

#include "sdl_printf.h"
#include "wq_process.h"

struct sd_board {
  std::atomic<int> run{1};     // cleared by SIGINT and when the loop has ended
  std::atomic<int> result{0};  // index into result_texts
  pthread_t monitor{};
};

// The tool's wq_process_callback (user: the sd_board). Once the run flag is
// cleared the tool's lines count no more and are not echoed.
void sd_board_on_output(wq_process* handle, const char* line, void* user);

// Runs the tool again and again while the run flag is set (argument: the
// sd_board), looking at the flag and the tool once a second; destroys the
// tool before it returns. A tool that cannot be started ends the test
// through SIGINT.
void* sd_board_monitor_thread(void* arg);

int sd_board_draw(const sd_board* board, sdl_printf_font* font, SDL_Renderer* renderer,
                  const SDL_Color* background, int column, int row, int column_pixels,
                  int row_pixels);

// The whole program; its exit status.
int sd_board_run(sd_board* board);
