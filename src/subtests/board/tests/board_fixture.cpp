/*
 * Test helpers for the board programs. Link-time wraps record each subtest_enable_cursor and
 * subtest_enable_item call before passing it on. Builders make key events and plain SDL events,
 * and tree helpers install the tools as symlinks to BOARDTOOL_PROGRAM and read the log those tools
 * write. A test calls forget_loop_flag_calls first, so the recorded calls are only its own.
 */
#include "board_fixture.h"

#include "board_tree.h"
#include "loop_harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

// These names reach the real functions when linking with the linker's --wrap option, which sends
// the plain names to the __wrap_ functions below.
extern "C" void __real_subtest_enable_cursor(int enabled);
extern "C" void __real_subtest_enable_item(int enabled);

extern "C" void __wrap_subtest_enable_cursor(int enabled) {
  loop_flag_calls().cursor.push_back(enabled);
  __real_subtest_enable_cursor(enabled);
}

extern "C" void __wrap_subtest_enable_item(int enabled) {
  loop_flag_calls().item.push_back(enabled);
  __real_subtest_enable_item(enabled);
}

LoopFlagCalls& loop_flag_calls() {
  // A function-local static exists before its first use, even when a wrapped call happens during
  // static initialization.
  static LoopFlagCalls calls;
  return calls;
}

void forget_loop_flag_calls() { loop_flag_calls() = LoopFlagCalls(); }

SDL_Event key_event(Uint32 type, int scancode) {
  SDL_Event event;
  SDL_zero(event);
  event.type = type;
  event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  event.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
  event.key.timestamp = 1;
  return event;
}

SDL_Event other_event(Uint32 type) {
  SDL_Event event;
  SDL_zero(event);
  event.type = type;
  event.common.timestamp = 1;
  return event;
}

void install_board_tools(const BoardTree& tree) {
  for (const char* tool : {"/usr/local/bin/ttygate", "/usr/local/bin/glowcheck",
                           "/usr/local/bin/soundcheck", "/usr/bin/mmcprobe"}) {
    tree.make_parents(tool);
    // On failure ASSERT_EQ returns from this function, so the font is not installed after a bad
    // link.
    ASSERT_EQ(symlink(BOARDTOOL_PROGRAM, tree.path(tool).c_str()), 0) << tool;
  }
  install_test_font(tree);
}

std::vector<std::string> board_tool_log(const BoardTree& tree) {
  std::istringstream in(tree.read("/var/log/boardtools.log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int count_tool_lines(const BoardTree& tree, const std::string& tool, const std::string& text) {
  int n = 0;
  for (const auto& line : board_tool_log(tree)) {
    // Counts lines that begin with the tool name followed by "[" and contain the text; for the
    // tool "glowcheck", "glowcheck[7] on" matches while "glowcheckx[7] on" does not.
    if (line.compare(0, tool.size() + 1, tool + "[") == 0 && line.find(text) != std::string::npos) ++n;
  }
  return n;
}
