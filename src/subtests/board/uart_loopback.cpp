#include "uart_loopback.h"

#include "board_common.h"
#include "board_root.h"
#include "wq_subtest.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

const char uart_test_pattern[] = "linekit_serial-ttyS0";

namespace {

constexpr char kPort[] = "/dev/ttyS0";
constexpr char kTtygate[] = "/usr/local/bin/ttygate";
constexpr size_t kReceiveMax = 127;
constexpr auto kPollStep = std::chrono::milliseconds(10);

void signal_handler(int) { board_signal_quit("uart test quit\n"); }

// Writes what a non-blocking port takes at once; a short write only makes
// the attempt fail.
void send_pattern(int fd) {
  board_write_all(fd, uart_test_pattern, sizeof uart_test_pattern);
  fsync(fd);
}

// A UART hands its bytes over in pieces, so one read may hold only part of
// the pattern: keep appending until it shows up or the window is over. The
// sent NUL lands in the buffer too, hence memmem rather than a string search.
bool pattern_came_back(int fd, int window_ms) {
  char buf[kReceiveMax + 1] = {};
  size_t len = 0;
  const size_t pattern_len = sizeof uart_test_pattern - 1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(window_ms);
  while (len < kReceiveMax) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd pfd = {fd, POLLIN, 0};
    int ready = poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = read(fd, buf + len, kReceiveMax - len);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    len += static_cast<size_t>(n);
    if (memmem(buf, len, uart_test_pattern, pattern_len) != nullptr) return true;
  }
  return false;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void show_outcome(uart_test* test, int result) {
  test->result.store(result);
  test->step.store(3);
  subtest_enable_cursor(1);
}

}  // namespace

int uart_open_port(void) {
  const std::string path = board_path(kPort);
  return open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

int uart_loopback_exchange(int fd, const uart_timing& timing, const std::atomic<int>& worker) {
  for (int attempt = 0; attempt < timing.attempts; ++attempt) {
    if (worker.load() == UART_WORKER_STOP) return 0;
    tcflush(fd, TCIOFLUSH);
    send_pattern(fd);
    if (pattern_came_back(fd, timing.window_ms)) return BOARD_RESULT_SUCCESS;
  }
  return BOARD_RESULT_FAILED;
}

void* uart_test_thread(void* arg) {
  auto* test = static_cast<uart_test*>(arg);
  prctl(PR_SET_NAME, "uart_test");
  sleep_ms(test->timing.settle_ms);
  test->step.store(2);

  const int fd = uart_open_port();
  if (fd < 0) {
    show_outcome(test, BOARD_RESULT_FAILED);
    test->worker.store(UART_WORKER_FINISHED);
    return nullptr;
  }
  const int outcome = uart_loopback_exchange(fd, test->timing, test->worker);
  if (outcome != 0) show_outcome(test, outcome);
  tcflush(fd, TCIOFLUSH);
  close(fd);
  test->worker.store(UART_WORKER_FINISHED);
  return nullptr;
}

bool uart_worker_start(uart_test* test) {
  test->started = pthread_create(&test->thread, nullptr, uart_test_thread, test) == 0;
  if (!test->started) {
    // Nothing will ever test the port: let the operator answer.
    show_outcome(test, BOARD_RESULT_FAILED);
    test->worker.store(UART_WORKER_FINISHED);
  }
  return test->started;
}

void uart_worker_stop(uart_test* test) {
  if (!test->started) return;
  // A worker that finished meanwhile keeps its state.
  int running = UART_WORKER_RUNNING;
  test->worker.compare_exchange_strong(running, UART_WORKER_STOP);
  while (test->worker.load() != UART_WORKER_FINISHED) std::this_thread::sleep_for(kPollStep);
  pthread_join(test->thread, nullptr);
  test->started = false;
}

void ttygate(int which) {
  const unsigned quits = board_quit_requests();
  wq_process* tool = board_tool_start(kTtygate, which == 0 ? "stop" : "continue", nullptr, nullptr);
  if (tool == nullptr) return;
  while (wq_process_is_running(tool) != 0 && board_quit_requests() == quits) {
    std::this_thread::sleep_for(kPollStep);
  }
  wq_process_destroy(tool);
}

int uart_draw(const uart_test* test, sdl_printf_font* font, SDL_Renderer* renderer,
              const SDL_Color* background, int column, int row, int column_pixels,
              int row_pixels) {
  const int step = test->step.load();
  const int x = column * column_pixels;
  board_draw_text(font, renderer, background, x, row * row_pixels,
                  "step1: please plug the uart-test tool right now!");
  if (step < 2) return 2;
  const int y = (row + 2) * row_pixels;
  board_draw_text(font, renderer, background, x, y, "step2: start uart test..  and test result: ");
  board_draw_result(font, renderer, background, x + 29 * column_pixels, y, test->result.load());
  if (step < 3) return 4;
  board_draw_text(font, renderer, background, x, (row + 4) * row_pixels,
                  "step3: pull uart-test tool out!!!  and then confirm result:");
  return 5;
}

int uart_serial_run(uart_test* test) {
  board_install_sigint(signal_handler);
  ttygate(0);
  // The screen is set up before the worker starts: subtest_init turns the
  // cursor on, which must not undo an outcome the worker already showed.
  subtest_init("UART Test", nullptr, 0);
  subtest_change_resolution(SUBTEST_RESOLUTION_AUTO);
  subtest_enable_item(1);
  subtest_enable_cursor(0);
  uart_worker_start(test);
  subtest_loop();
  uart_worker_stop(test);
  ttygate(1);
  return 0;
}
