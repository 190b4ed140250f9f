// Runs the subtest loop on the calling thread while a driver thread feeds it
// events, and records what the loop's hooks saw.
#pragma once

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "captured_output.h"

// Filled by this harness's definitions of the loop's hooks (loop thread).
struct LoopProbe {
  std::atomic<int> frames{0};
  std::atomic<int> events{0};
  std::atomic<int> custom_row{-1};
  // Called in the program-rows hook with the renderer and the first free row.
  std::function<void(SDL_Renderer*, int row)> on_frame;
};
LoopProbe& probe();

class LoopDriver {
 public:
  explicit LoopDriver(const std::atomic<bool>& ended) : ended_(ended) {}
  bool ended() const { return ended_.load(); }
  // Waits for `n` more frames; false when the loop ended or time ran out.
  bool wait_frames(int n);
  bool wait_end(std::chrono::milliseconds limit);
  // Key down and up, then waits until the loop has taken both.
  void key(SDL_Keycode sym);
  // Pushes an event of `type` (user code `code`) and waits until the loop
  // has taken it, unless `wait` is false (an event the filter drops).
  void push(Uint32 type, int code = 0, bool wait = true);
  // Fails the test when the loop ends within the next few frames.
  void expect_running();

 private:
  void wait_events(int count);
  const std::atomic<bool>& ended_;
};

struct LoopOutcome {
  int rc = 0;
  std::string err;  // everything written on standard error
};

// Runs subtest_loop; `drive` starts on another thread after the first frame.
// A loop that `drive` leaves running is ended with update_loop (and fails).
LoopOutcome run_loop(const std::function<void(LoopDriver&)>& drive);
// The same for a program's whole run, which runs the loop; rc is what
// `program` returns.
LoopOutcome run_program(const std::function<int()>& program,
                        const std::function<void(LoopDriver&)>& drive);

class BoardTree;
// Puts a TrueType font where the text module looks for it in `tree`.
void install_test_font(const BoardTree& tree);

// A drive step that presses the keys in order.
std::function<void(LoopDriver&)> keys(std::vector<SDL_Keycode> syms);

// Occurrences of `needle` in `text`.
int count_of(const std::string& text, const std::string& needle);
