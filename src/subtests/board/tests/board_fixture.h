// Test support for the board tests: what the programs asked of the subtest
// loop's cursor and Yes item, key events, and a BOARD_ROOT tree holding the
// fake board tools and a font.
#pragma once

#include <SDL.h>

#include <string>
#include <vector>

class BoardTree;

// Calls the code under test made to subtest_enable_cursor and
// subtest_enable_item (the test links with --wrap for both); they still
// reach the loop.
struct LoopFlagCalls {
  std::vector<int> cursor;
  std::vector<int> item;
};
LoopFlagCalls& loop_flag_calls();
void forget_loop_flag_calls();

SDL_Event key_event(Uint32 type, int scancode);
SDL_Event other_event(Uint32 type);

// Links the fake tools (ttygate, glowcheck, soundcheck, mmcprobe) and a
// font into the tree.
void install_board_tools(const BoardTree& tree);
// The fakes' log: "<tool>[<pid>] start <arguments>", "... got SIGINT", "... end".
std::vector<std::string> board_tool_log(const BoardTree& tree);
// Log lines of `tool` that contain `text`.
int count_tool_lines(const BoardTree& tree, const std::string& tool, const std::string& text);
