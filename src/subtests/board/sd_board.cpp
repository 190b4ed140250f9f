/*
 * SD-board test: a monitor thread reruns mmcprobe while the run flag is set, the output callback
 * turns the tool's result lines into the shown result and echoes them, and the loop draws that
 * result until the operator leaves. sd_board_run sets the flag and active_board before it installs
 * the handler and starts the thread. After the loop it clears the flag, joins the thread and then
 * clears active_board, in that order. SIGINT also clears the flag, so the thread stops within
 * about a second.
 */
#include "sd_board.h"

#include "board_common.h"
#include "wq_subtest.h"

#include <signal.h>
#include <string.h>
#include <sys/prctl.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr char kMmcprobe[] = "/usr/bin/mmcprobe";
constexpr char kMmcprobeArguments[] = "-d mmc0 -w 1 1k -i 700ms 1:1 1";
constexpr auto kCheckPeriod = std::chrono::seconds(1);

// Lets the SIGINT handler reach the board; it is null before sd_board_run sets it and again after
// the thread has been joined.
std::atomic<sd_board*> active_board{nullptr};
static_assert(std::atomic<sd_board*>::is_always_lock_free, "the SIGINT handler reads it");

void signal_handler(int) {
  sd_board* board = active_board.load();
  if (board != nullptr) board->run.store(0);
  board_signal_quit("sd_board test quit\n");
}

bool running(const sd_board* board) { return board->run.load() != 0; }

}  // namespace

void sd_board_on_output(wq_process*, const char* line, void* user) {
  auto* board = static_cast<sd_board*>(user);
  // Once the flag is cleared, lines are neither counted nor echoed.
  if (line == nullptr || !running(board)) return;
  // Matching is by substring anywhere in the line, and success is tested first.
  if (strstr(line, "Result: Success") != nullptr) {
    board->result.store(BOARD_RESULT_SUCCESS);
  } else if (strstr(line, "Result: Failed") != nullptr) {
    board->result.store(BOARD_RESULT_FAILED);
  }
  // The tool's text, never a format; flushed, since standard output to a
  // launcher is a pipe.
  fputs(line, stdout);
  fflush(stdout);
}

void* sd_board_monitor_thread(void* arg) {
  auto* board = static_cast<sd_board*>(arg);
  prctl(PR_SET_NAME, "sd_board_monitor");
  while (running(board)) {
    wq_process* tool = board_tool_start(kMmcprobe, kMmcprobeArguments, sd_board_on_output, board);
    if (tool == nullptr) {
      // Nothing could be started, so the test ends through the same handler as Ctrl-C, which
      // clears the flag and ends the loop.
      raise(SIGINT);
      return nullptr;
    }
    do {
      std::this_thread::sleep_for(kCheckPeriod);
    } while (running(board) && wq_process_is_running(tool) != 0);
    wq_process_destroy(tool);
    // The extra period between runs means a tool that exits at once is restarted at most about
    // every two seconds.
    if (running(board)) std::this_thread::sleep_for(kCheckPeriod);
  }
  return nullptr;
}

int sd_board_draw(const sd_board* board, sdl_printf_font* font, SDL_Renderer* renderer,
                  const SDL_Color* background, int column, int row, int column_pixels,
                  int row_pixels) {
  const int x = column * column_pixels;
  board_draw_text(font, renderer, background, x, row * row_pixels,
                  "sdcard on sub board test result: ");
  board_draw_result(font, renderer, background, x + 22 * column_pixels, row * row_pixels,
                    board->result.load());
  return 1;
}

int sd_board_run(sd_board* board) {
  board->run.store(1);
  active_board.store(board);
  board_install_sigint(signal_handler);
  // If the thread cannot be created, nothing is shown and the exit status is 1.
  if (pthread_create(&board->monitor, nullptr, sd_board_monitor_thread, board) != 0) return 1;
  subtest_init("SD Board Test", nullptr, 0);
  subtest_change_resolution(SUBTEST_RESOLUTION_AUTO);
  // Silent mode means the loop prints no result line, so the result lines a launcher reads come
  // only from the tool's echoed output.
  subtest_enable_cursor(0);
  subtest_enable_cancel(1);
  subtest_silent_mode(1);
  subtest_loop();
  // The operator has ended the test: a line the dying tool still prints
  // must not decide it, nor reach the launcher.
  board->run.store(0);
  pthread_join(board->monitor, nullptr);
  active_board.store(nullptr);
  return 0;
}
