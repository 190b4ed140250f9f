// The install step lays out the files the suite opens at fixed board paths.
#include <SDL_ttf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
  EXPECT_EQ(font, bytes_of("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"));

  inputs_config* config = init_inputs(board_path(INPUTS_CONFIG_PATH).c_str());
  ASSERT_NE(config, nullptr);
  key_map* keyboard = nullptr;
  EXPECT_NE(get_key_map(config, &keyboard, nullptr), 0);
  release_inputs(config);

  // Running it again over an existing tree is fine.
  EXPECT_EQ(run(std::string(INSTALL_SCRIPT) + " '" + tree.root() + "'"), 0);
  EXPECT_EQ(run(std::string(INSTALL_SCRIPT) + " 2>/dev/null"), 64);
}

// Code points of a UTF-8 text (well-formed input only).
std::vector<Uint32> code_points(const std::string& text) {
  std::vector<Uint32> points;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const size_t count = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    Uint32 point = count == 1 ? lead : lead & (0x7F >> count);
    for (size_t k = 1; k < count && i + k < text.size(); ++k) point = (point << 6) | (text[i + k] & 0x3F);
    points.push_back(point);
    i += count;
  }
  return points;
}

// The bilingual pages draw Chinese and English with the one default font:
// every character of them must have a glyph, or it comes out as a box.
TEST(SuiteResources, DefaultFontHasTheGlyphsOfBothLanguages) {
  BoardTree tree;
  ASSERT_EQ(run(std::string(INSTALL_SCRIPT) + " '" + tree.root() + "'"), 0);
  ASSERT_EQ(TTF_Init(), 0);
  TTF_Font* font = TTF_OpenFont(board_path("/usr/local/fonts/default.ttf").c_str(), 24);
  ASSERT_NE(font, nullptr) << TTF_GetError();
  const std::string texts[] = {
      "扫码枪未连接",  // the page texts of the barcode test
      "请扫底部标签序列号",
      "请再扫描一次确认",
      "条码错误，请再试一次",
      "保存失败，请再试一次",
      "与条码一致，请确认",
      "序列号与条码值不一致",
      "序列号不存在",
      "Please scan SN on bottom label: AZ09 [0000:00:00] ->()",
  };
  for (const std::string& text : texts) {
    for (Uint32 point : code_points(text)) {
      EXPECT_TRUE(TTF_GlyphIsProvided32(font, point)) << "U+" << std::hex << point;
    }
  }
  TTF_CloseFont(font);
  TTF_Quit();
}

}  // namespace
