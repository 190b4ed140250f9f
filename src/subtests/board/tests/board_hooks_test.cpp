// The programs' hook logic fed event sequences, the SD board's handling of
// tool output, and tool commands.
#include "board_common.h"
#include "board_fixture.h"
#include "hp_board.h"
#include "sd_board.h"
#include "sw_board.h"

#include "board_tree.h"
#include "captured_output.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

// Scancodes handed to key_event: the switch board's cases press the first two, and the headphone
// board's cases press the third and use kInterrupt only as a key it must ignore.
constexpr int kInterrupt = 106;
constexpr int kReset = 107;
constexpr int kPower = 102;

SDL_Event down(int scancode) { return key_event(SDL_KEYDOWN, scancode); }
SDL_Event up(int scancode) { return key_event(SDL_KEYUP, scancode); }
// A motion event, i.e. an event that is not a key; the cases put it between a press and a release.
SDL_Event mouse() { return other_event(SDL_MOUSEMOTION); }

// Last value the program set, or -1 when it set none.
int last_of(const std::vector<int>& calls) { return calls.empty() ? -1 : calls.back(); }

// In the expected values, results and the stage start at 0, a passed key reads 1 and a failed key
// reads 2. For example, reset pressed first leaves everything at 0, then interrupt's press and
// release give stage 1, no cursor call and 3 rows.
TEST(SwitchBoardHook, KeysInOrderPressedAndReleased) {
  struct Case {
    const char* name;
    std::vector<SDL_Event> events;
    int interrupt_result;
    int reset_result;
    int stage;
    int cursor;  // last subtest_enable_cursor value, -1 none
    // Row count sw_board_draw returns: 6 once both keys have passed (stage 2), 3 otherwise.
    int rows;
  };
  const std::vector<Case> cases = {
      {"both keys pressed and released in order",
       {down(kInterrupt), up(kInterrupt), down(kReset), up(kReset)}, 1, 1, 2, 1, 6},
      {"reset first does nothing, then interrupt passes",
       {down(kReset), up(kReset), down(kInterrupt), up(kInterrupt)}, 1, 0, 1, -1, 3},
      {"key repeat fails the key under test", {down(kInterrupt), down(kInterrupt)}, 2, 0, 0, 0, 3},
      {"reset pressed after a failure keeps interrupt's result",
       {down(kInterrupt), down(kInterrupt), down(kReset)}, 2, 0, 0, 0, 3},
      {"release after a key repeat passes the key",
       {down(kInterrupt), down(kInterrupt), down(kInterrupt), up(kInterrupt)}, 1, 0, 1, 0, 3},
      {"two releases fail, a clean change then passes",
       {up(kInterrupt), up(kInterrupt), down(kInterrupt)}, 1, 0, 1, 0, 3},
      {"clean retry of reset after its repeat",
       {down(kInterrupt), up(kInterrupt), down(kReset), down(kReset), up(kReset)}, 1, 1, 2, 1, 6},
      {"another event between press and release forgets the press",
       {down(kInterrupt), mouse(), up(kInterrupt)}, 0, 0, 0, -1, 3},
      {"once both passed nothing changes",
       {down(kInterrupt), up(kInterrupt), down(kReset), up(kReset), down(kReset), down(kReset)},
       1, 1, 2, 1, 6},
  };
  for (const auto& c : cases) {
    // The recorder is process-wide, so it is cleared per case; otherwise last_of would see an
    // earlier case's calls.
    forget_loop_flag_calls();
    // A new board per case, so no state carries over between cases.
    sw_board board;
    for (const auto& event : c.events) sw_board_process_event(&board, &event);
    EXPECT_EQ(board.result[0].load(), c.interrupt_result) << c.name;
    EXPECT_EQ(board.result[1].load(), c.reset_result) << c.name;
    EXPECT_EQ(board.stage.load(), c.stage) << c.name;
    EXPECT_EQ(last_of(loop_flag_calls().cursor), c.cursor) << c.name;
    // Font, renderer and background are null; the test checks only the returned row count.
    EXPECT_EQ(sw_board_draw(&board, nullptr, nullptr, nullptr, 3, 4, 18, 38), c.rows) << c.name;
  }
}

// Here the Yes item follows the cursor: both go to 1 on a pass and to 0 on a failure, and the draw
// hook uses 5 rows after a pass and 4 otherwise.
TEST(HeadphoneBoardHook, PowerKeyPressAndRelease) {
  struct Case {
    const char* name;
    std::vector<SDL_Event> events;
    int result;
    int cursor;  // last values set, -1 none
    // -1 when the program never called subtest_enable_item.
    int item;
    int rows;
  };
  const std::vector<Case> cases = {
      {"press and release", {down(kPower), up(kPower)}, 1, 1, 1, 5},
      {"two presses without release", {down(kPower), down(kPower)}, 2, 0, 0, 4},
      {"release first, then press", {up(kPower), down(kPower)}, 1, 1, 1, 5},
      {"a further press keeps the pass", {down(kPower), up(kPower), down(kPower)}, 1, 1, 1, 5},
      {"other keys and events do nothing",
       {down(kPower), mouse(), down(kInterrupt), up(kPower)}, 1, 1, 1, 5},
      {"repeat after a pass fails and puts the answer back on No",
       {down(kPower), up(kPower), down(kPower), down(kPower)}, 2, 0, 0, 4},
      {"a clean change after a failure passes again",
       {down(kPower), down(kPower), up(kPower)}, 1, 1, 1, 5},
      {"nothing pressed", {mouse()}, 0, -1, -1, 4},
  };
  for (const auto& c : cases) {
    forget_loop_flag_calls();
    hp_board board;
    for (const auto& event : c.events) hp_board_process_event(&board, &event);
    EXPECT_EQ(board.result.load(), c.result) << c.name;
    EXPECT_EQ(last_of(loop_flag_calls().cursor), c.cursor) << c.name;
    EXPECT_EQ(last_of(loop_flag_calls().item), c.item) << c.name;
    EXPECT_EQ(hp_board_draw(&board, nullptr, nullptr, nullptr, 3, 4, 18, 38), c.rows) << c.name;
  }
}

// `before` seeds the board's result so each case shows how one line changes it. For example, 2
// followed by a line without either text stays 2.
TEST(SdBoardOutput, ResultTextsDecideAndLinesAreEchoedVerbatim) {
  struct Case {
    const char* name;
    int before;
    bool running;
    const char* line;  // nullptr: the final call
    int after;
    bool echoed;
  };
  const std::vector<Case> cases = {
      {"success line", 0, true, "Result: Success\n", 1, true},
      {"failed line after a success", 1, true, "mmc0: Result: Failed\n", 2, true},
      {"both texts in one line count as success", 2, true,
       "Result: Failed first, Result: Success on retry\n", 1, true},
      {"neither text keeps the last outcome", 2, true, "mmc0: 1k written\n", 2, true},
      {"format characters are only text", 0, true, "%s%n%d %% done\n", 0, true},
      {"a piece without a line end", 0, true, "partial Result: Succ", 0, true},
      {"the final call", 1, true, nullptr, 1, false},
      {"after the run ended a line neither counts nor shows", 2, false, "Result: Success\n", 2,
       false},
  };
  for (const auto& c : cases) {
    sd_board board;
    board.result = c.before;
    // With run at 0 the hook must neither change the result nor print the line.
    board.run = c.running ? 1 : 0;
    CapturedOutput out;
    // The hook gets no process, only the line (or nullptr for the last call) and the board.
    sd_board_on_output(nullptr, c.line, &board);
    const std::string text = out.text();
    // Output is restored before the checks so that gtest's own messages are not captured.
    out.restore();
    EXPECT_EQ(board.result.load(), c.after) << c.name;
    // std::string(c.line) is built only when echoed is true, so the final call's nullptr never
    // reaches the constructor.
    EXPECT_EQ(text, c.echoed ? std::string(c.line) : std::string()) << c.name;
  }
}

TEST(ToolCommand, ProgramUnderTheRootPlusArguments) {
  // A pool of characters to cut a root of any needed length from.
  const std::string room(WQ_PROCESS_COMMAND_MAX, 'r');
  const std::string program = "/usr/local/bin/ttygate";
  const std::string args = "stop";
  // A root that makes the whole command exactly as long as the process module keeps.
  const std::string fits = "/" + room.substr(0, WQ_PROCESS_COMMAND_MAX - program.size() - args.size() - 2);
  // One more character makes the command MAX+1 long.
  const std::string too_long = fits + "x";
  struct Case {
    const char* name;
    const char* root;  // nullptr: unset
    const char* arguments;
    std::string command;
  };
  // An empty expected command means board_tool_command refused to build one.
  const std::vector<Case> cases = {
      {"on the board", nullptr, "stop", "/usr/local/bin/ttygate stop"},
      {"under a root", "/tmp/t", "stop", "/tmp/t/usr/local/bin/ttygate stop"},
      {"without arguments", "/tmp/t", nullptr, "/tmp/t/usr/local/bin/ttygate"},
      {"a root holding a space is refused", "/tmp/my root", "stop", ""},
      {"a command just as long as kept", fits.c_str(), "stop", fits + program + " stop"},
      {"a command longer than kept is refused", too_long.c_str(), "stop", ""},
  };
  const char* old = getenv("BOARD_ROOT");
  // The value is copied because the string getenv returned may be overwritten by the setenv calls
  // below.
  const std::string saved = old != nullptr ? old : "";
  for (const auto& c : cases) {
    if (c.root != nullptr) setenv("BOARD_ROOT", c.root, 1);
    else unsetenv("BOARD_ROOT");
    // With no arguments the command has no trailing space.
    EXPECT_EQ(board_tool_command(program.c_str(), c.arguments), c.command) << c.name;
  }
  // BOARD_ROOT is put back, or unset, as it was before the test.
  if (old != nullptr) setenv("BOARD_ROOT", saved.c_str(), 1);
  else unsetenv("BOARD_ROOT");
}

}  // namespace
