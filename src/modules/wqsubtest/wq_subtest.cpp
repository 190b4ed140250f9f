/*
 * A Yes/No board-test screen run by one SDL loop on the calling thread. subtest_init and the
 * setters fill one global descriptor and atomic flags that any thread may change; subtest_loop
 * calls sdl_init, then update_event until loop.running is false, then sdl_deinit, which prints the
 * result line and returns 0 only when the cursor is on Yes. Each pass waits for one event until
 * the next 100 ms tick, handles it, stops at a quit request, and draws a frame, also echoed as
 * "***" lines on standard error, when the tick is due. Window size requests wait under post_lock
 * until the loop accepts events and are then posted as resolution events.
 */
#include "wq_subtest.h"

#include "board_root.h"
#include "wq_base.h"
#include "wq_input.h"

#include <limits.h>
#include <stdarg.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#define SUBTEST_LOG(level, ...) wq_log(__FILE__, __func__, __LINE__, "WQSUBTEST", level, __VA_ARGS__)

SDL_Color color_normal = {255, 255, 255, 255};
SDL_Color color_selected = {0, 255, 0, 255};
SDL_Color color_background = {0, 0, 0, 255};

// enabled is atomic because workers enable or disable Yes while the loop reads it.
struct subtest_item {
  const char* name;
  std::atomic<bool> enabled;
};

// items[0] is Yes and items[1] is No; cursor indexes items and starts on No; status holds at most
// 63 bytes plus NUL and is guarded by status_lock.
struct subtest_desc {
  std::string title;
  std::string tips;
  bool has_tips = false;
  char status[64] = {};
  subtest_item items[2] = {{"Yes", {false}}, {"No", {true}}};
  int count = 2;
  std::atomic<int> cursor{1};
};

namespace {

constexpr Uint64 kTickMs = 100;
constexpr int kColumnPixels = SDL_PRINTF_COLUMN_PIXELS;
constexpr int kRowPixels = SDL_PRINTF_ROW_PIXELS;
constexpr int kTextColumn = 3;
constexpr int kItemColumn = 5;
constexpr int kClockX = 1026;
constexpr int kLogicalWidth = 1280;
constexpr int kLogicalHeight = 720;
// INT_MIN marks "no request" because the height is any int a caller passes.
constexpr int kNoRequest = INT_MIN;
constexpr char kAutoMarker[] = "/mnt/UDISK/.startup";
const SDL_Color kWhite = {255, 255, 255, 255};

subtest_desc desc;
std::mutex status_lock;

// Flags: any thread writes, the loop reads each pass.
std::atomic<unsigned char> cursor_mode{1};
std::atomic<unsigned char> cancel_enabled{0};
std::atomic<unsigned char> filter_enabled{1};
std::atomic<unsigned char> silent{0};

// Set by update_loop, possibly from a signal handler; kept until the loop
// has ended, so that a request made before the loop runs is not lost.
std::atomic<bool> quit_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "update_loop must stay signal-safe");

// Window requests made while SDL cannot take events wait here; the loop
// posts them once its event filter is in place (installing it flushes the
// queue).
std::mutex post_lock;
// True from the end of sdl_init until the start of sdl_deinit; guarded by post_lock like
// pending_height.
bool accepting_events = false;
int pending_height = kNoRequest;

// Atomic because subtest_get_resolution reads it from other threads.
std::atomic<bool> window_exists{false};

// State of the running loop, touched only on the loop's thread.
struct Loop {
  bool running = false;
  bool automatic = false;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  sdl_printf_font* font24 = nullptr;
  sdl_printf_font* font36 = nullptr;
  Uint64 start_ticks = 0;
  Uint64 next_tick = 0;
};
Loop loop;

void echo(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void echo(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vfprintf(stderr, fmt, args);
  va_end(args);
}

void log_sdl_error(const char* what) {
  SUBTEST_LOG(3, "[ERROR] %s().\n", what);
  SUBTEST_LOG(3, "[ERROR] SDL_GetError=%s.\n", SDL_GetError());
}

void push_user_event(Uint32 type, int code) {
  SDL_Event event;
  SDL_zero(event);
  event.type = type;
  event.user.code = code;
  SDL_PushEvent(&event);
}

void push_quit_event() { push_user_event(SUBTEST_EVENT_QUIT, 0); }

// For AUTO, a display 0 height of 1080 or more gives 1080, else 720: 1200 gives 1080, 900 gives
// 720. Other heights pass unchanged, 800 included.
int resolve_height(int height) {
  if (height != SUBTEST_RESOLUTION_AUTO) return height;
  SDL_Rect bounds;
  SDL_zero(bounds);
  SDL_GetDisplayBounds(0, &bounds);
  return bounds.h >= 1080 ? 1080 : 720;
}

// With post_lock held.
void post_pending_window_request() {
  // The request is cleared once posted, so each posts once; a later request made before posting
  // replaces an earlier one.
  if (!accepting_events || pending_height == kNoRequest) return;
  int height = resolve_height(pending_height);
  pending_height = kNoRequest;
  push_user_event(SUBTEST_EVENT_RESOLUTION, height);
}

// Turning it off at deinit keeps later requests pending for the next loop.
void set_accepting_events(bool accepting) {
  std::lock_guard<std::mutex> hold(post_lock);
  accepting_events = accepting;
  post_pending_window_request();
}

// The renderer belongs to the window, so it is destroyed first.
void destroy_window() {
  window_exists.store(false);
  if (loop.renderer != nullptr) SDL_DestroyRenderer(loop.renderer);
  if (loop.window != nullptr) SDL_DestroyWindow(loop.window);
  loop.renderer = nullptr;
  loop.window = nullptr;
}

// Only the renderer and the window are replaced: unloading GL and quitting
// the video subsystem under a running loop brings SDL down.
void init_window_renderer(int height) {
  // Any height but 1080 gets the 1280 width.
  const int width = height == 1080 ? 1920 : 1280;
  destroy_window();
  SUBTEST_LOG(1, "Running on %dx%d\n", width, height);
  loop.window = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                 SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
  // On failure the renderer stays null and draw_frame only echoes text.
  if (loop.window == nullptr) {
    log_sdl_error("SDL_CreateWindow");
    return;
  }
  window_exists.store(true);
  loop.renderer = SDL_CreateRenderer(loop.window, -1, SDL_RENDERER_ACCELERATED);
  if (loop.renderer == nullptr) {
    log_sdl_error("SDL_CreateRenderer");
    return;
  }
  // Drawing always uses 1280x720 coordinates, scaled to a 1080 window.
  SDL_RenderSetLogicalSize(loop.renderer, kLogicalWidth, kLogicalHeight);
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  SDL_Rect screen = {0, 0, width, height};
  sdl_printf_set_screen(&screen);
  sdl_printf_set_orientation(SDL_PRINTF_ROTATE_0);
}

void close_fonts() {
  if (loop.font36 != nullptr) sdl_printf_close(loop.font36);
  if (loop.font24 != nullptr) sdl_printf_close(loop.font24);
  loop.font36 = nullptr;
  loop.font24 = nullptr;
}

// On any failure every part opened is closed again, SDL is quit and -1 returned before the loop
// starts, with no result line.
int sdl_init() {
  for (int i = 0; i < 3; ++i) echo("***subtest_loop\n");

  bool ok = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) == 0;
  if (!ok) log_sdl_error("SDL_Init");
  if (ok) {
    SDL_Rect screen;
    SDL_zero(screen);
    SDL_GetDisplayBounds(0, &screen);
    ok = sdl_printf_init(&screen) != 0;
    if (!ok) SUBTEST_LOG(3, "[ERROR] sdl_printf_init().\n");
    if (ok) {
      sdl_printf_set_orientation(SDL_PRINTF_ROTATE_0);
      loop.font24 = sdl_printf_open(24);
      // The 36 font is opened only when the 24 font opened.
      loop.font36 = loop.font24 != nullptr ? sdl_printf_open(36) : nullptr;
      ok = loop.font36 != nullptr;
      if (!ok) {
        SUBTEST_LOG(3, "[ERROR] sdl_printf_open().\n");
        close_fonts();
      }
    }
    if (!ok) SDL_Quit();
  }
  if (!ok) {
    echo("error: SDL init failed!\n");
    loop.running = false;
    return -1;
  }

  // Installed before set_accepting_events(true) below, since installing the filter flushes the
  // queue and would drop an earlier post.
  if (filter_enabled.load() != 0) SDL_SetEventFilter(global_event_filter, nullptr);
  input_init();
  SDL_WarpMouseInWindow(nullptr, 0, 1);
  SDL_WarpMouseInWindow(nullptr, 0, 0);

  char marker[PATH_MAX];
  // Automatic mode when the marker exists under the board root.
  loop.automatic = board_path_buf(kAutoMarker, marker, sizeof marker) != nullptr &&
                   access(marker, F_OK) == 0;
  loop.running = true;
  loop.start_ticks = SDL_GetTicks64();
  loop.next_tick = 0;
  // Last, so a request made before the loop is posted after the filter is in place.
  set_accepting_events(true);
  return 0;
}

// Events are refused first, so a request made during shutdown stays pending; quit_requested is
// cleared only here, so a request made before the loop still ends it.
int sdl_deinit() {
  set_accepting_events(false);
  input_destroy();
  SUBTEST_LOG(1, "[TRACE] subtest_exit().\n");
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  close_fonts();
  destroy_window();
  SDL_Quit();
  quit_requested.store(false);

  // The result depends only on the cursor: Yes is index 0.
  const bool yes = desc.cursor.load() == 0;
  if (silent.load() == 0) echo(yes ? "Result: Success\n" : "Result: Failed\n");
  return yes ? 0 : -1;
}

void handle_key(int key) {
  const int cursor = desc.cursor.load();
  // Key 0 and an out-of-range cursor are ignored.
  if (key == 0 || cursor >= desc.count) return;
  switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      SUBTEST_LOG(1, "[VALUE] ENTER.\n");
      handle_confirm(&desc);
      break;
    case SDLK_ESCAPE:
      SUBTEST_LOG(1, "[VALUE] ESCAPE.\n");
      handle_cancel();
      break;
    case SDLK_UP:
    case SDLK_PAGEUP:
      // Up moves only with cursor mode on and Yes enabled; with two items that is from 1 to 0.
      if (cursor > 0 && cursor_mode.load() != 0 && desc.items[0].enabled.load()) {
        desc.cursor.store(cursor - 1);
        // A worker may have disabled "Yes" meanwhile.
        if (!desc.items[0].enabled.load()) desc.cursor.store(1);
      }
      SUBTEST_LOG(1, "[VALUE] UP. nowCursor=%d.\n", desc.cursor.load());
      break;
    case SDLK_DOWN:
    case SDLK_PAGEDOWN:
      // Down stops at the last item, count - 1.
      if (cursor_mode.load() != 0 && cursor < desc.count - 1) desc.cursor.store(cursor + 1);
      SUBTEST_LOG(1, "[VALUE] DOWN. nowCursor=%d.\n", desc.cursor.load());
      break;
    default:
      break;
  }
}

void handle_event(const SDL_Event& event) {
  // Every event goes to the hook first; its return value is not used.
  extern_process_event(&event);
  if (event.type == SUBTEST_EVENT_QUIT) {
    loop.running = false;
  } else if (event.type == SUBTEST_EVENT_RESOLUTION) {
    // Codes other than 720 and 1080 are ignored.
    if (event.user.code == 720 || event.user.code == 1080) init_window_renderer(event.user.code);
  } else {
    handle_key(convert_to_key(&event));
  }
}

void draw_frame() {
  SDL_Renderer* r = loop.renderer;
  const SDL_Color* bg = &color_background;
  // Cleared first: a shorter text must not leave pieces of the last one.
  if (r != nullptr) {
    SDL_SetRenderDrawColor(r, bg->r, bg->g, bg->b, 255);
    SDL_RenderClear(r);
  }
  // Called after the clear and before any text, so the text is drawn over it.
  subtest_gpu_stress(r);

  const char* title = desc.title.c_str();
  int status_row;
  // Automatic mode uses one title row and a fixed status row 3; otherwise the status sits two rows
  // below the lines the title took.
  if (loop.automatic) {
    sdl_printf(loop.font36, r, bg, &kWhite, 0, kTextColumn * kColumnPixels, kRowPixels,
               "%s (Auto)", title);
    echo("***0 %s\n", title);
    status_row = 3;
  } else {
    int lines = sdl_printf_ext(loop.font36, r, bg, &color_normal, kTextColumn, 1, 0, 0, title);
    echo("***1 %s\n", title);
    status_row = lines + 2;
  }

  // Elapsed milliseconds split into a clock: 3,725,000 ms gives hours 1 and rest 125, shown as
  // [0001:02:05].
  const Uint64 elapsed = SDL_GetTicks64() - loop.start_ticks;
  const unsigned hours = static_cast<unsigned>(elapsed / 3600000);
  const unsigned rest = static_cast<unsigned>(elapsed / 1000 - hours * 3600ULL);
  sdl_printf(loop.font24, r, bg, &kWhite, 0, kClockX, kRowPixels * status_row, "[%04u:%02u:%02u]",
             hours, rest / 60, rest % 60);
  echo("*** [%04u:%02u:%02u]\n", hours, rest / 60, rest % 60);

  // Copied under the lock so a concurrent update cannot change the text while it is drawn.
  char status[sizeof desc.status];
  {
    std::lock_guard<std::mutex> hold(status_lock);
    memcpy(status, desc.status, sizeof status);
  }
  if (status[0] != '\0') {
    sdl_printf(loop.font24, r, bg, &color_normal, 0, kTextColumn * kColumnPixels,
               kRowPixels * status_row, "%s", status);
    echo("*** %s\n", status);
  }

  int row = status_row + 1;
  const int custom_rows = subtest_draw_custom(loop.font24, r, bg, kTextColumn, row, kColumnPixels,
                                              kRowPixels);
  // A negative count from the hook counts as zero rows.
  row += custom_rows > 0 ? custom_rows : 0;

  if (desc.has_tips) {
    row += sdl_printf_ext(loop.font24, r, bg, &color_normal, kTextColumn, row, 0, 0,
                          desc.tips.c_str());
    echo("*** %s\n", desc.tips.c_str());
  }

  if (cursor_mode.load() != 0) {
    const int cursor = desc.cursor.load();
    for (int i = 0; i < desc.count; ++i, ++row) {
      const char* name = desc.items[i].name;
      if (i == cursor) {
        sdl_printf(loop.font24, r, bg, &color_normal, 0, kTextColumn * kColumnPixels,
                   kRowPixels * row, "%s", "=>");
        echo("*** %s\n", "=>");
      }
      sdl_printf(loop.font24, r, bg, i == cursor ? &color_selected : &color_normal, 0,
                 kItemColumn * kColumnPixels, kRowPixels * row, "%s", name);
      echo("*** %s\n", name);
    }
  }

  if (r != nullptr) {
    // The draw colour is reset before presenting.
    SDL_SetRenderDrawColor(r, 0, 0, 0, 0);
    SDL_RenderPresent(r);
  }
}

void update_event() {
  Uint64 now = SDL_GetTicks64();
  // Waits until the next tick, not at all when it is due, so a frame is drawn at most every 100 ms
  // unless events keep arriving.
  const int wait = now >= loop.next_tick ? 0 : static_cast<int>(loop.next_tick - now);
  SDL_Event event;
  if (SDL_WaitEventTimeout(&event, wait) != 0) handle_event(event);
  // Checked after handling the event and before drawing, so no frame is drawn after a quit
  // request.
  if (quit_requested.load()) {
    loop.running = false;
    return;
  }
  now = SDL_GetTicks64();
  // The next tick counts from now, so a late pass draws one frame instead of catching up.
  if (now >= loop.next_tick) {
    loop.next_tick = now + kTickMs;
    draw_frame();
  }
}

}  // namespace

// Resets the descriptor and every flag except cancel_enabled; translucent gives text alpha 191 and
// a half-transparent grey background. Returns the normal text colour.
extern "C" SDL_Color* subtest_init(const char* title, const char* tips, int translucent) {
  desc.title = title != nullptr ? title : "";
  desc.has_tips = tips != nullptr;
  desc.tips = tips != nullptr ? tips : "";
  desc.items[0].enabled.store(false);
  desc.items[1].enabled.store(true);
  desc.cursor.store(1);
  cursor_mode.store(1);
  filter_enabled.store(1);
  silent.store(0);
  {
    std::lock_guard<std::mutex> hold(status_lock);
    desc.status[0] = '\0';
  }
  const Uint8 text_alpha = translucent != 0 ? 191 : 255;
  color_normal = {255, 255, 255, text_alpha};
  color_selected = {0, 255, 0, text_alpha};
  color_background = translucent != 0 ? SDL_Color{128, 128, 128, 127} : SDL_Color{0, 0, 0, 255};
  return &color_normal;
}

extern "C" void subtest_enable_item(int enabled) {
  desc.items[0].enabled.store(enabled != 0);
  // Disabling Yes also moves the cursor to No.
  if (enabled == 0) desc.cursor.store(1);
}

// Only the low byte is kept: 256 stores 0.
extern "C" void subtest_enable_cancel(int enabled) { cancel_enabled.store(enabled & 0xFF); }
extern "C" void subtest_enable_event_filter(int enabled) { filter_enabled.store(enabled & 0xFF); }
extern "C" void subtest_silent_mode(int enabled) { silent.store(enabled & 0xFF); }
extern "C" void subtest_enable_cursor(int enabled) { cursor_mode.store(enabled & 0xFF); }

// Null counts as empty; the text is cut at its first line end and at 63 bytes.
extern "C" void subtest_update_status(const char* text) {
  std::lock_guard<std::mutex> hold(status_lock);
  if (text == nullptr) text = "";
  size_t n = strcspn(text, "\n");
  if (n > sizeof desc.status - 1) n = sizeof desc.status - 1;
  memcpy(desc.status, text, n);
  desc.status[n] = '\0';
}

// Replaces any request not yet posted, and posts at once while the loop accepts events.
extern "C" void subtest_change_resolution(int height) {
  std::lock_guard<std::mutex> hold(post_lock);
  pending_height = height;
  post_pending_window_request();
}

// The height of display 0, not of the window; 0 while no window exists.
extern "C" int subtest_get_resolution(void) {
  if (!window_exists.load()) return 0;
  SDL_Rect bounds;
  SDL_zero(bounds);
  SDL_GetDisplayBounds(0, &bounds);
  return bounds.h;
}

// Only an atomic store, so a signal handler can call it; the loop ends at its next pass.
extern "C" void update_loop(void) { quit_requested.store(true); }

// Does nothing with cursor mode off; otherwise pushes the quit event, which the loop handles like
// any other event.
extern "C" void handle_confirm(subtest_desc* d) {
  if (d == nullptr || d->count <= 0 || cursor_mode.load() == 0) return;
  const int cursor = d->cursor.load();
  if (cursor >= d->count) return;
  SUBTEST_LOG(0, "[%d]handle confirm\n", cursor);
  push_quit_event();
}

// Escape ends the loop only when cancel was enabled.
extern "C" void handle_cancel(void) {
  if (cancel_enabled.load() != 0) push_quit_event();
}

extern "C" int subtest_loop(void) {
  if (sdl_init() != 0) return -1;
  while (loop.running) update_event();
  return sdl_deinit();
}

// Weak defaults: a program's strong definitions replace them, as the test harness does.
extern "C" __attribute__((weak)) int extern_process_event(const SDL_Event* event) {
  (void)event;
  return 0;
}

extern "C" __attribute__((weak)) int subtest_draw_custom(sdl_printf_font* font,
                                                         SDL_Renderer* renderer,
                                                         const SDL_Color* background, int column,
                                                         int row, int column_pixels,
                                                         int row_pixels) {
  (void)font;
  (void)renderer;
  (void)background;
  (void)column;
  (void)row;
  (void)column_pixels;
  (void)row_pixels;
  return 0;
}

extern "C" __attribute__((weak)) void subtest_gpu_stress(SDL_Renderer* renderer) { (void)renderer; }
