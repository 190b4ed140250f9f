/*
 * Implements the loop's hooks and the driver that feeds it: the hook definitions bump counters in
 * one shared probe, and the driver thread polls those counters to learn when frames were drawn or
 * events taken. run_program resets the probe, starts the driver thread, runs the program on the
 * calling thread, then marks the run ended and joins the driver before reading the captured
 * standard error. The driver starts driving only after the first frame, and a loop still running
 * after the drive is ended through update_loop and counted as a failure. The probe's on_frame is
 * cleared after each run.
 */
#include "loop_harness.h"

#include "wq_subtest.h"

#include "board_tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;

// Function-local static: one probe for every run in the process, built on first use.
LoopProbe& probe() {
  static LoopProbe p;
  return p;
}

// Strong definition of the loop's event hook: it counts every event the loop handles, quit and
// resolution events included, so key() and push() can wait on the count.
extern "C" int extern_process_event(const SDL_Event*) {
  probe().events++;
  return 0;
}

// The frame counter is bumped last, so once wait_frames sees a new count, custom_row and on_frame
// are done for that frame; the renderer is null when no window could be made.
extern "C" int subtest_draw_custom(sdl_printf_font*, SDL_Renderer* renderer, const SDL_Color*, int,
                                   int row, int, int) {
  probe().custom_row = row;
  if (probe().on_frame) probe().on_frame(renderer, row);
  probe().frames++;
  return 0;
}

namespace {

// Mesa's software renderer builds its shaders on a window's first frame: on
// a loaded machine that alone has taken more than 10 s.
constexpr auto kLoopWait = 60s;

// Polls every 2 ms and checks `done` before the deadline, so a condition that already holds
// returns true even with a zero limit.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

}  // namespace

// The target is relative to the current count: at 5 frames with n = 3 it waits for 8. An ended
// loop stops the wait at once and makes the result false.
bool LoopDriver::wait_frames(int n) {
  const int target = probe().frames.load() + n;
  return wait_for([&] { return ended() || probe().frames.load() >= target; }, kLoopWait) && !ended();
}

bool LoopDriver::wait_end(std::chrono::milliseconds limit) {
  return wait_for([&] { return ended(); }, limit);
}

// Also stops when the loop ended, so a loop that quit early does not cost the full wait; only a
// timeout fails the test.
void LoopDriver::wait_events(int count) {
  EXPECT_TRUE(wait_for([&] { return ended() || probe().events.load() >= count; }, kLoopWait))
      << "the loop did not take the event";
}

// The count is read before pushing, so the wait needs both events relative to it; the same key
// fields serve both events, only type and state change.
void LoopDriver::key(SDL_Keycode sym) {
  const int before = probe().events.load();
  SDL_Event event;
  SDL_zero(event);
  event.key.keysym.sym = sym;
  event.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
  event.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  SDL_PushEvent(&event);
  event.type = SDL_KEYUP;
  event.key.state = SDL_RELEASED;
  SDL_PushEvent(&event);
  wait_events(before + 2);
}

// With `wait` false nothing is awaited, for an event that never reaches the event hook and so
// never raises the count.
void LoopDriver::push(Uint32 type, int code, bool wait) {
  const int before = probe().events.load();
  SDL_Event event;
  SDL_zero(event);
  event.type = type;
  event.user.code = code;
  SDL_PushEvent(&event);
  if (wait) wait_events(before + 1);
}

// Three frames at the loop's 100 ms tick, about 300 ms.
void LoopDriver::expect_running() { EXPECT_TRUE(wait_frames(3)) << "the loop ended"; }

LoopOutcome run_loop(const std::function<void(LoopDriver&)>& drive) {
  return run_program(subtest_loop, drive);
}

LoopOutcome run_program(const std::function<int()>& program,
                        const std::function<void(LoopDriver&)>& drive) {
  // Reset before the program starts so the driver's counts begin at zero; -1 in custom_row means
  // no frame was drawn.
  probe().frames = 0;
  probe().events = 0;
  probe().custom_row = -1;
  // `ended` lives on this stack and the driver holds a reference to it, so the thread is joined
  // before the block ends.
  std::atomic<bool> ended{false};
  LoopOutcome outcome;
  {
    // The capture spans both threads and is read before it is destroyed at the block's end.
    CapturedStderr err;
    std::thread driver([&] {
      LoopDriver d(ended);
      // When the loop ends before its first frame (a start-up failure), `drive` is skipped.
      if (d.wait_frames(1)) drive(d);
      if (!d.wait_end(kLoopWait)) {
        ADD_FAILURE() << "the loop did not end";
        // update_loop sets the quit request the loop checks each pass, so program() returns and
        // the join below can finish.
        update_loop();
      }
    });
    outcome.rc = program();
    // Set only after program() returns, which releases every wait in the driver.
    ended = true;
    driver.join();
    outcome.err = err.text();
  }
  // on_frame usually captures a test's locals by reference, so it must not outlive the run.
  probe().on_frame = nullptr;
  return outcome;
}

void install_test_font(const BoardTree& tree) {
  static const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  tree.make_parents("/usr/local/fonts/default.ttf");
  // ASSERT_EQ in a void function returns only from this function; the caller goes on.
  ASSERT_EQ(symlink(kFont, tree.path("/usr/local/fonts/default.ttf").c_str()), 0);
}

std::function<void(LoopDriver&)> keys(std::vector<SDL_Keycode> syms) {
  return [syms](LoopDriver& d) {
    for (SDL_Keycode sym : syms) d.key(sym);
  };
}

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  // The search resumes one past each match, so overlaps count: "aa" occurs twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}
