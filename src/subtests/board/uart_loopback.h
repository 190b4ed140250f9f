// linekit_serial: the UART loopback test of the board's first serial port.
//
// The console tool releases the port, a worker writes a test pattern to it
// and waits for the loopback plug to bring it back, the screen shows three
// steps and the outcome, and the operator's Yes/No gives the result line.
#pragma once

#include <SDL.h>
#include <pthread.h>

#include <atomic>

#include "sdl_printf.h"

// Sent with its terminating NUL.
extern const char uart_test_pattern[];

enum uart_worker_state {
  UART_WORKER_STOP = 0,  // asked to stop by the main thread
  UART_WORKER_RUNNING = 1,
  UART_WORKER_FINISHED = 2,
};

struct uart_timing {
  int settle_ms = 2000;  // time to plug the tool in before the first attempt
  int attempts = 100;
  int window_ms = 100;  // how long each attempt waits for the pattern
};

// Shared by the worker, the drawing hook and the main thread.
struct uart_test {
  std::atomic<int> step{1};    // 1 plug the tool, 2 testing, 3 outcome shown
  std::atomic<int> result{0};  // index into result_texts
  std::atomic<int> worker{UART_WORKER_RUNNING};
  uart_timing timing;
  pthread_t thread{};
  bool started = false;
};

// The port under BOARD_ROOT, read-write, non-blocking, never as a
// controlling terminal; the line settings are left as they are. -1 when it
// cannot be opened.
int uart_open_port(void);

// Writes the pattern and waits up to a window for it to come back, at most
// `attempts` times, while `worker` is not UART_WORKER_STOP. Returns
// BOARD_RESULT_SUCCESS, BOARD_RESULT_FAILED after the last attempt, or 0
// when a stop request came first.
int uart_loopback_exchange(int fd, const uart_timing& timing, const std::atomic<int>& worker);

// The worker (argument: the uart_test).
void* uart_test_thread(void* arg);
// Starts the worker; when it cannot be started the outcome is "failed" at
// once and the operator may answer. False then.
bool uart_worker_start(uart_test* test);
// Asks a running worker to stop, waits until it has finished and joins it.
void uart_worker_stop(uart_test* test);

// Runs the console tool: which 0 releases the console's hold on the port,
// 1 gives it back. Returns when the tool has ended, or at once when it
// cannot be started; a quit request made meanwhile stops the wait.
void ttygate(int which);

// The program's rows; returns the number of rows used.
int uart_draw(const uart_test* test, sdl_printf_font* font, SDL_Renderer* renderer,
              const SDL_Color* background, int column, int row, int column_pixels, int row_pixels);

// The whole program; its exit status (always 0: the result line answers).
int uart_serial_run(uart_test* test);
