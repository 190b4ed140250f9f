// The SD board's monitor thread against the fake mmcprobe, and the program's
// flow through the real subtest loop (without a window).
#include "board_fixture.h"
#include "sd_board.h"

#include "board_tree.h"
#include "captured_output.h"
#include "loop_harness.h"
#include "wq_subtest.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A generous bound; wait_until gives up after it, so a stuck tool fails the test instead of
// hanging it.
constexpr auto kWait = 60s;

// Polls `done` every 10 ms and returns false once kWait has passed without it holding.
bool wait_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class SdBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dummy driver lets SDL start without a display.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    install_board_tools(tree_);
    // The current SIGINT disposition is saved so TearDown can restore it after code that installs
    // its own.
    sigaction(SIGINT, nullptr, &old_sigint_);
  }
  void TearDown() override { sigaction(SIGINT, &old_sigint_, nullptr); }

  // Counted from the fakes' shared log, which records every run of mmcprobe.
  int starts() const { return count_tool_lines(tree_, "mmcprobe", "] start"); }
  int ends() const { return count_tool_lines(tree_, "mmcprobe", "] end"); }

  BoardTree tree_;
  struct sigaction old_sigint_ = {};
};

TEST_F(SdBoard, MonitorRunsTheToolAgainAndAgainUntilStopped) {
  // The plan tells the fake mmcprobe how each run behaves in turn: the first fails, the second
  // succeeds and the third hangs until it is interrupted.
  tree_.write("/etc/boardtools/mmcprobe.plan", "failed success hang\n");
  sd_board board;
  CapturedOutput out;
  pthread_t monitor;
  ASSERT_EQ(pthread_create(&monitor, nullptr, sd_board_monitor_thread, &board), 0);
  // The wait ends once the third run has started, the first two have ended and the board has
  // printed the run's "running" line.
  const bool third_run = wait_until([&] {
    return starts() == 3 && ends() == 2 && out.text().find("mmcprobe: running\n") != std::string::npos;
  });
  // Read before stopping: after a failed run and then a successful one, the result is 1.
  const int result_while_running = board.result.load();
  // Clearing run asks the monitor to stop. The join returns only after it has ended the hanging
  // third run, so ends() is 3.
  board.run = 0;
  pthread_join(monitor, nullptr);
  const std::string text = out.text();
  out.restore();

  ASSERT_TRUE(third_run) << text;
  EXPECT_EQ(result_while_running, 1);
  // The third run was ended with SIGINT; its dying "Result: Failed" line
  // neither counts nor shows.
  EXPECT_EQ(ends(), 3);
  EXPECT_EQ(count_tool_lines(tree_, "mmcprobe", "got SIGINT"), 1);
  EXPECT_EQ(board.result.load(), 1);
  // Each of the three runs got the same arguments.
  EXPECT_EQ(count_tool_lines(tree_, "mmcprobe", "start -d mmc0 -w 1 1k -i 700ms 1:1 1"), 3);
  const size_t failed = text.find("Result: Failed\n");
  const size_t success = text.find("Result: Success\n");
  ASSERT_NE(failed, std::string::npos) << text;
  ASSERT_NE(success, std::string::npos) << text;
  EXPECT_LT(failed, success);
  // Only the first two runs' result lines appear.
  EXPECT_EQ(count_of(text, "Result: "), 2) << text;
}

TEST_F(SdBoard, EscapeEndsWithoutResultLineAndStopsTheTool) {
  tree_.write("/etc/boardtools/mmcprobe.plan", "hang\n");
  sd_board board;
  const LoopOutcome outcome = run_program([&] { return sd_board_run(&board); },
                                          [&](LoopDriver& d) {
                                            // Escape is pressed only after the tool has started,
                                            // so the program has a running tool to stop.
                                            EXPECT_TRUE(wait_until([&] { return starts() == 1; }));
                                            d.key(SDLK_ESCAPE);
                                          });
  // The program has stopped its tool before it returned.
  EXPECT_EQ(ends(), 1);
  EXPECT_EQ(outcome.rc, 0);
  EXPECT_EQ(count_tool_lines(tree_, "mmcprobe", "got SIGINT"), 1);
  EXPECT_NE(outcome.err.find("[VALUE] ESCAPE.\n"), std::string::npos);
  EXPECT_EQ(outcome.err.find("Result: "), std::string::npos) << outcome.err;
  // Escape leaves the result undecided.
  EXPECT_EQ(board.result.load(), 0);
}

TEST_F(SdBoard, ToolThatCannotStartEndsTheTestThroughSigint) {
  // Commands are split at spaces: a root holding one is refused. The
  // fixture's tree puts the old BOARD_ROOT back.
  const std::string spaced = tree_.root() + "/with space";
  // The font is linked into the spaced root, so only the tool start can fail, not the program's
  // setup.
  std::filesystem::create_directories(spaced + "/usr/local/fonts");
  std::filesystem::create_symlink(tree_.path("/usr/local/fonts/default.ttf"),
                                  spaced + "/usr/local/fonts/default.ttf");
  setenv("BOARD_ROOT", spaced.c_str(), 1);

  sd_board board;
  CapturedOutput out;
  // No driver presses anything: the failed start must end the loop by itself.
  const int rc = sd_board_run(&board);
  const std::string text = out.text();
  out.restore();

  EXPECT_EQ(rc, 0);
  EXPECT_EQ(board.run.load(), 0);
  // The message names the tool by its path on the board, not under the root.
  EXPECT_NE(text.find("error: cannot run /usr/bin/mmcprobe"), std::string::npos) << text;
  EXPECT_EQ(count_of(text, "sd_board test quit\n"), 1) << text;
  EXPECT_EQ(text.find("Result: "), std::string::npos) << text;
}

}  // namespace
