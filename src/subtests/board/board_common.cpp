/*
 * Shared pieces of the board tests: drawing result texts, matching key events, turning a tool
 * under BOARD_ROOT into a command and starting it, and a quit path that SIGINT handlers may call.
 * board_tool_screen joins these: it starts the tool, sets the subtest flags, runs the loop (during
 * which the program's hooks run) and destroys the tool afterwards. board_signal_quit counts the
 * request in a lock-free atomic, ends the loop through update_loop and writes its line with
 * write(2) via board_write_all, never through stdio.
 */
#include "board_common.h"

#include "board_root.h"
#include "wq_subtest.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

// Indexed by board_result_index, so the order must stay untested, success, failed, matching the
// values 0, 1 and 2.
const board_result_text result_texts[3] = {
    {"----", {255, 255, 255, 255}},
    {"success", {0, 255, 0, 255}},
    {"failed", {255, 0, 0, 255}},
};

namespace {

const SDL_Color kWhite = {255, 255, 255, 255};

// Only board_signal_quit increments it; being lock-free, a signal handler may touch it.
std::atomic<unsigned> quit_requests{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "board_signal_quit must stay signal-safe");

}  // namespace

void board_draw_text(sdl_printf_font* font, SDL_Renderer* renderer, const SDL_Color* background,
                     int x, int y, const char* text) {
  sdl_printf(font, renderer, background, &kWhite, 0, x, y, "%s", text);
}

void board_draw_result(sdl_printf_font* font, SDL_Renderer* renderer, const SDL_Color* background,
                       int x, int y, int index) {
  // Any index outside 0..2, for example -1 or 3, falls back to "----" instead of reading past the
  // three entries.
  if (index < 0 || index > BOARD_RESULT_FAILED) index = BOARD_RESULT_UNTESTED;
  const board_result_text& shown = result_texts[index];
  sdl_printf(font, renderer, background, &shown.color, 0, x, y, "%s", shown.text);
}

bool board_is_key_event(const SDL_Event* event, int scancode) {
  return event != nullptr && (event->type == SDL_KEYDOWN || event->type == SDL_KEYUP) &&
         event->key.keysym.scancode == scancode;
}

std::string board_tool_command(const char* program, const char* arguments) {
  const std::string path = board_path(program);
  // An empty string is how a refusal is reported, both here and after the length check below.
  if (path.empty() || path.find(' ') != std::string::npos) return std::string();
  std::string command = path;
  if (arguments != nullptr && arguments[0] != '\0') command += std::string(" ") + arguments;
  // The length is checked after joining, so a short path with long arguments can still be refused.
  if (command.size() > WQ_PROCESS_COMMAND_MAX) return std::string();
  return command;
}

wq_process* board_tool_start(const char* program, const char* arguments,
                             wq_process_callback callback, void* user) {
  const std::string command = board_tool_command(program, arguments);
  if (command.empty()) {
    fprintf(stderr, "error: cannot run %s: its path under BOARD_ROOT holds a space or is too long\n",
            program);
    return nullptr;
  }
  return wq_process_create(command.c_str(), callback, user);
}

void board_write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    // On EINTR the same bytes are tried again; on 0 or any other error the rest of the data is
    // dropped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    size -= static_cast<size_t>(n);
  }
}

void board_install_sigint(void (*handler)(int)) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // SA_RESTART makes system calls interrupted by the signal resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

void board_signal_quit(const char* line) {
  // errno is restored afterwards so the interrupted code still sees its own value.
  const int saved = errno;
  quit_requests.fetch_add(1);
  update_loop();
  board_write_all(STDERR_FILENO, line, strlen(line));
  errno = saved;
}

unsigned board_quit_requests() { return quit_requests.load(); }

int board_tool_screen(const char* title, const char* program, const char* arguments) {
  wq_process* tool = board_tool_start(program, arguments, nullptr, nullptr);
  if (tool == nullptr) return 1;
  // The tool is already running when the screen appears; subtest_init comes before the flag calls
  // because it resets every flag to its default.
  subtest_init(title, nullptr, 0);
  subtest_change_resolution(SUBTEST_RESOLUTION_AUTO);
  subtest_enable_item(1);
  subtest_enable_cursor(0);
  subtest_enable_cancel(1);
  subtest_enable_event_filter(0);
  subtest_loop();
  wq_process_destroy(tool);
  return 0;
}
