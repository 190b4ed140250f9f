// The install step lays out the files the suite opens at fixed board paths.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "board_root.h"
#include "board_tree.h"
#include "wq_config.h"

namespace {

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

int run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SuiteResources, InstallStepLaysOutFontAndInputsFile) {
  BoardTree tree;
  ASSERT_EQ(run(std::string(INSTALL_SCRIPT) + " '" + tree.root() + "/'"), 0);

  const std::string font = bytes_of(board_path("/usr/local/fonts/default.ttf"));
  EXPECT_FALSE(font.empty());
  EXPECT_EQ(font, bytes_of("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));

  inputs_config* config = init_inputs(board_path(INPUTS_CONFIG_PATH).c_str());
  ASSERT_NE(config, nullptr);
  key_map* keyboard = nullptr;
  EXPECT_NE(get_key_map(config, &keyboard, nullptr), 0);
  release_inputs(config);

  // Running it again over an existing tree is fine.
  EXPECT_EQ(run(std::string(INSTALL_SCRIPT) + " '" + tree.root() + "'"), 0);
  EXPECT_EQ(run(std::string(INSTALL_SCRIPT) + " 2>/dev/null"), 64);
}

}  // namespace
