// The board tools' stand-in outside a board tree.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "board_tree.h"
#include "program_run.h"

namespace {

using namespace std::chrono_literals;

// Without a root its log and plans would be this machine's /var/log and /etc.
TEST(BoardTool, RefusesToRunWithoutABoardRoot) {
  BoardTree tree;
  const std::string ttygate = tree.path("/usr/local/bin/ttygate");
  tree.make_parents("/usr/local/bin/ttygate");
  ASSERT_EQ(symlink(BOARDTOOL_PROGRAM, ttygate.c_str()), 0);

  struct Case {
    const char* what;
    std::vector<std::string> env;
  };
  const Case cases[] = {{"BOARD_ROOT unset", {}}, {"BOARD_ROOT empty", {"BOARD_ROOT="}}};
  for (const Case& c : cases) {
    unsetenv("BOARD_ROOT");
    ProgramRun run({ttygate, "stop"}, c.env);
    EXPECT_EQ(run.wait_exit(30s), std::optional<int>(2)) << c.what;
    EXPECT_EQ(run.err(), "ttygate: BOARD_ROOT is not set: this stand-in runs only in a test's board tree\n")
        << c.what;
    EXPECT_EQ(run.out(), "") << c.what;
  }
}

}  // namespace
