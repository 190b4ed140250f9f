#include "font_blitter_gl.h"
#include "gl_fixture.h"
#include "glyph_printer.h"
#include "shader_program.h"

#include <gtest/gtest.h>

#include "board_tree.h"
#include "test_font.h"


#include <string>
#include <vector>

namespace {

const char* const kBrokenSource = "void main() { this is not glsl; }\n";

class ShaderBuild : public GlFixture {};

TEST_F(ShaderBuild, ReportsCompileErrorsAndFindsLocations) {
  Open(64, 64);
  const char* const attributes[] = {"a_vertex", "a_color", "a_missing"};
  const char* const uniforms[] = {"u_mvp", "u_missing"};
  struct Case {
    const char* name;
    const char* vertex;
    const char* fragment;
    bool ok;
  };
  const Case cases[] = {
      {"broken vertex stage", kBrokenSource, kColorFragmentSource, false},
      {"broken fragment stage", kColorVertexSource, kBrokenSource, false},
      {"colour program", kColorVertexSource, kColorFragmentSource, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShaderProgram program;
    testing::internal::CaptureStderr();
    const bool built = program.Build(c.vertex, c.fragment, 3, attributes, 2, uniforms);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(built, c.ok);
    if (!c.ok) {
      EXPECT_EQ(err.rfind("ERROR: failed compiling shader\ndetails: ", 0), 0u) << err;
      EXPECT_GT(err.size(), std::string("ERROR: failed compiling shader\ndetails: \n").size()) << "the log";
      EXPECT_EQ(program.m_program, 0u);
      continue;
    }
    EXPECT_EQ(err, "");
    ASSERT_EQ(program.m_attributes.size(), 3u);
    EXPECT_GE(program.m_attributes[0], 0);
    EXPECT_GE(program.m_attributes[1], 0);
    EXPECT_EQ(program.m_attributes[2], -1);
    ASSERT_EQ(program.m_uniforms.size(), 2u);
    EXPECT_GE(program.m_uniforms[0], 0);
    EXPECT_EQ(program.m_uniforms[1], -1);
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);

    const GLuint name = program.m_program;
    EXPECT_TRUE(glIsProgram(name));
    program.Release();
    EXPECT_FALSE(glIsProgram(name));
    EXPECT_EQ(program.m_program, 0u);
  }

  // A shader that reports no log at all (one never compiled: status 0, log
  // length 0) still gets a terminated, empty details text.
  {
    const GLuint shader = glCreateShader(GL_VERTEX_SHADER);
    ASSERT_NE(shader, 0u);
    GLint length = -1;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    EXPECT_EQ(length, 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(shader_compiled(shader));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: failed compiling shader\ndetails: \n");
    glDeleteShader(shader);
  }

  // Every program the kit builds compiles.
  ShaderProgram color, colorNoMvp;
  FontBlitterGL text;
  EXPECT_TRUE(build_color_program(color, true));
  EXPECT_TRUE(build_color_program(colorNoMvp, false));
  EXPECT_TRUE(text.BuildProgram());
  EXPECT_EQ(colorNoMvp.m_uniforms.size(), 0u);
  for (GLint location : text.m_textProgram.m_attributes) EXPECT_GE(location, 0);
  for (GLint location : text.m_textProgram.m_uniforms) EXPECT_GE(location, 0);
}

class BlitterDraw : public GlFixture {
 protected:
  // A text space the size of the window, and a 2x2 opaque white atlas so that
  // every quad comes out as a solid rectangle in the modulation colour.
  void Prepare(int width, int height) {
    Open(width, height);
    const bool portrait = width < height;
    blitter_.m_screenWidth = portrait ? height : width;
    blitter_.m_screenHeight = portrait ? width : height;
    orientation_matrix(width, height, blitter_.m_mvp);
    ASSERT_TRUE(blitter_.BuildProgram());
    const std::vector<uint8_t> white(2 * 2 * 4, 255);
    ASSERT_TRUE(blitter_.UploadAtlas(nullptr, 2, 2, white.data()));
    Clear(0, 0, 0);
  }
  FontBlitterGL blitter_;
  const SDL_Rect atlas_ = {0, 0, 2, 2};
};

// 513 quads in one frame: the 513th flushes the first 512 by itself and all
// of them are on the screen after the frame's flush.
TEST_F(BlitterDraw, DrawsEveryQuadOfAFullQueue) {
  Prepare(640, 480);
  std::vector<SDL_Rect> cells;
  for (int i = 0; i < 513; ++i) cells.push_back({(i % 32) * 20, (i / 32) * 20, 10, 10});
  testing::internal::CaptureStderr();
  for (int i = 0; i < 513; ++i) {
    if (i == 512) {
      EXPECT_EQ(blitter_.m_count, 512);
      blitter_.SetColor(0, 0, 255);
    }
    blitter_.Blit(atlas_, cells[i]);
  }
  EXPECT_EQ(blitter_.m_count, 1);
  blitter_.Flush();
  EXPECT_EQ(blitter_.m_count, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no GL errors";
  ReadBack();

  for (int i = 0; i < 513; ++i) {
    SCOPED_TRACE(i);
    const SDL_Rect& c = cells[i];
    // Inside the cell's edges, and just outside them.
    const uint8_t* first = Pixel(c.x, c.y);
    const uint8_t* last = Pixel(c.x + c.w - 1, c.y + c.h - 1);
    for (const uint8_t* p : {first, last}) {
      EXPECT_EQ(p[0], i == 512 ? 0 : 255);
      EXPECT_EQ(p[1], i == 512 ? 0 : 255);
      EXPECT_EQ(p[2], 255);
    }
    EXPECT_EQ(Lit({c.x + c.w, c.y, 1, c.h}), 0);
    EXPECT_EQ(Lit({c.x, c.y + c.h, c.w, 1}), 0);
  }
}

// Portrait panel: the text space is the landscape one and runs along the
// long side; its top-left corner is the screen's top-right.
TEST_F(BlitterDraw, TurnsTextOnAPortraitScreen) {
  Prepare(480, 640);
  EXPECT_EQ(blitter_.m_screenWidth, 640);
  EXPECT_EQ(blitter_.m_screenHeight, 480);
  blitter_.SetColor(255, 0, 0);
  blitter_.Blit(atlas_, {0, 0, 40, 20});  // 40 along the text line, 20 high
  blitter_.Flush();
  ReadBack();
  // The line runs down the right edge: 20 columns wide, 40 rows long.
  EXPECT_EQ(Lit({460, 0, 20, 40}), 20 * 40);
  EXPECT_EQ(Pixel(470, 10)[0], 255);
  EXPECT_EQ(Pixel(470, 10)[1], 0);
  EXPECT_EQ(Lit({0, 0, 460, 640}), 0);
  EXPECT_EQ(Lit({460, 40, 20, 600}), 0);
}

// Real glyphs from the real atlas.
class TextDraw : public GlFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(install_test_font(tree_));
    Open(640, 480);
    ASSERT_TRUE(setup_text(blitter_, printer_, nullptr, 640, 480));
    Clear(0, 0, 0);
  }

  // The pixels of a rectangle, for comparing two drawings.
  std::vector<uint8_t> Region(const SDL_Rect& r) const {
    std::vector<uint8_t> out;
    for (int y = r.y; y < r.y + r.h; ++y)
      for (int x = r.x; x < r.x + r.w; ++x) out.insert(out.end(), Pixel(x, y), Pixel(x, y) + 4);
    return out;
  }

  BoardTree tree_;
  FontBlitterGL blitter_;
  GlyphPrinter printer_;
};

// Characters the atlas lacks look exactly like a question mark and take its
// room; glyphs stay inside their cell.
TEST_F(TextDraw, DrawsMissingCharactersAsQuestionMarks) {
  const int line = printer_.m_lineHeight;
  const int question = printer_.m_glyphs.at('?').w;
  const char* const texts[] = {"?", "\xC3\xA9", "\xD0\x96", "\xE4\xB8\xAD"};
  for (int i = 0; i < 4; ++i) {
    printer_.SetPen(20 + 100 * i, 20);
    printer_.Print("%s", texts[i]);
    EXPECT_EQ(printer_.m_penX, 20 + 100 * i + question) << i;
  }
  printer_.SetPen(20, 100);
  const int consumed = printer_.Print("Yes");
  const int yesWidth = printer_.m_penX - 20;
  blitter_.Flush();
  ReadBack();

  EXPECT_EQ(consumed, 3);
  const std::vector<uint8_t> mark = Region({20, 20, question, line});
  EXPECT_GT(Lit({20, 20, question, line}), 0);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(Region({20 + 100 * i, 20, question, line}), mark) << i;

  // "Yes": ink inside its box, white, none around it.
  EXPECT_GT(Lit({20, 100, yesWidth, line}), 20);
  EXPECT_EQ(Lit({20 + yesWidth + 1, 90, 100, line + 20}), 0);
  EXPECT_EQ(Lit({20, 100 + line, yesWidth, 20}), 0);
  int brightest = 0;
  for (int y = 100; y < 100 + line; ++y)
    for (int x = 20; x < 20 + yesWidth; ++x) brightest = std::max<int>(brightest, Pixel(x, y)[0]);
  EXPECT_GT(brightest, 200);
}

}  // namespace
