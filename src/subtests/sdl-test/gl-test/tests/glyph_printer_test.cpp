#include "glyph_printer.h"
#include "graphics_app.h"

#include <gtest/gtest.h>

#include "board_tree.h"
#include "test_font.h"
#include "recording_blitter.h"


#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Every printable ASCII character 10 pixels wide except the space (6) and
// "W" (16); line height 20; the control entries as the atlas has them.
class PrinterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    printer.m_glyphBlitter = &blitter;
    for (uint32_t c = 32; c < 127; ++c) {
      printer.m_glyphs[c] = SDL_Rect{static_cast<int>(c), 1, c == ' ' ? 6 : c == 'W' ? 16 : 10, 20};
    }
    for (uint32_t c : {10u, 9u, 13u, 8u}) printer.m_glyphs[c] = SDL_Rect{0, 0, -1, 0};
    printer.m_lineHeight = 20;
    printer.SetPen(60, 40);
  }

  // Pen positions (dest x, y) and source x (the character) of every quad.
  std::vector<std::vector<int>> drawn() const {
    std::vector<std::vector<int>> out;
    for (const auto& q : blitter.quads) out.push_back({q.source.x, q.dest.x, q.dest.y});
    return out;
  }

  RecordingBlitter blitter;
  GlyphPrinter printer;
};

TEST_F(PrinterFixture, LaysOutCharactersAndControls) {
  struct Case {
    const char* text;
    std::vector<std::vector<int>> quads;  // {character, x, y}
    int penX, penY;
  };
  const Case cases[] = {
      {"", {}, 60, 40},
      {"AW", {{'A', 60, 40}, {'W', 70, 40}}, 86, 40},
      {"A\tB", {{'A', 60, 40}, {'B', 94, 40}}, 104, 40},  // tab: 4 space widths
      {"A\nB", {{'A', 60, 40}, {'B', 60, 60}}, 70, 60},
      {"A\rB", {{'A', 60, 40}, {'B', 60, 40}}, 70, 40},
      {"A\bB", {{'A', 60, 40}, {'B', 70, 40}}, 80, 40},  // backspace does nothing
      {"\n\n", {}, 60, 80},
      // Characters outside the atlas: one question mark each, whatever their length.
      {"\xC3\xA9", {{'?', 60, 40}}, 70, 40},
      {"\xD0\x96", {{'?', 60, 40}}, 70, 40},
      {"\xE4\xB8\xAD", {{'?', 60, 40}}, 70, 40},
      {"\xF0\x9F\x98\x80", {{'?', 60, 40}}, 70, 40},
      {"\x80" "A", {{'?', 60, 40}, {'A', 70, 40}}, 80, 40},  // stray continuation byte
      {"\x01", {{'?', 60, 40}}, 70, 40},                     // control without an entry
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    blitter = RecordingBlitter();
    printer.SetPen(60, 40);
    EXPECT_EQ(printer.Print("%s", c.text), static_cast<int>(std::strlen(c.text)));
    EXPECT_EQ(drawn(), c.quads);
    EXPECT_EQ(printer.m_penX, c.penX);
    EXPECT_EQ(printer.m_penY, c.penY);
    EXPECT_EQ(blitter.begins, 1);
    EXPECT_EQ(blitter.ends, 1);
    for (const auto& q : blitter.quads) {
      EXPECT_EQ(q.dest.w, q.source.w);
      EXPECT_EQ(q.dest.h, q.source.h);
    }
  }
}

TEST_F(PrinterFixture, CutsFormattedTextAt127Bytes) {
  const std::string longText(300, 'A');
  EXPECT_EQ(printer.Print("%s", longText.c_str()), 127);
  ASSERT_EQ(blitter.quads.size(), 127u);
  EXPECT_EQ(blitter.quads.back().dest.x, 60 + 126 * 10);

  // A three-byte character cut after its first byte is taken with the byte
  // present and drawn as a question mark; nothing past the text is read.
  blitter = RecordingBlitter();
  printer.SetPen(0, 0);
  const std::string cut = std::string(126, 'A') + "\xE2\x84\x83";
  EXPECT_EQ(printer.Print("%s", cut.c_str()), 127);
  ASSERT_EQ(blitter.quads.size(), 127u);
  EXPECT_EQ(blitter.quads.back().source.x, '?');

  blitter = RecordingBlitter();
  EXPECT_EQ(printer.Print("%d%%|%s", 42, "x"), 5);
  EXPECT_EQ(blitter.quads.size(), 5u);
}

TEST_F(PrinterFixture, AdvanceMovesThePenWithoutDrawing) {
  printer.Advance("-> ");
  EXPECT_TRUE(blitter.quads.empty());
  EXPECT_EQ(blitter.begins, 0);
  EXPECT_EQ(printer.m_penX, 60 + 10 + 10 + 6);
}

// The marker shows only before the selected answer, keeps its room before
// the other, and the answers take their colours.
TEST_F(PrinterFixture, YesNoAnswersMarkOnlyTheSelection) {
  const SDL_Color title{255, 255, 255, 255}, selected{0, 255, 0, 255}, unselected{200, 200, 200, 255};
  for (bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "Yes selected" : "No selected");
    blitter = RecordingBlitter();
    printer.SetPen(60, 40);
    print_yes_no(printer, yes, title, selected, unselected);

    std::string text;
    for (const auto& q : blitter.quads) text += static_cast<char>(q.source.x);
    EXPECT_EQ(text, yes ? "-> YesNo" : "Yes-> No");

    const int answerX = 60 + 26;  // after the marker's room
    for (const auto& q : blitter.quads) {
      const char c = static_cast<char>(q.source.x);
      const bool onYesLine = q.dest.y == 40;
      EXPECT_EQ(q.dest.y, onYesLine ? 40 : 60);
      if (c == '-' || c == '>' || c == ' ') {  // the marker "-> "
        EXPECT_EQ(onYesLine, yes);
        EXPECT_EQ(q.color.r, title.r);
      } else {
        const SDL_Color& want = onYesLine == yes ? selected : unselected;
        EXPECT_EQ(q.color.r, want.r) << c;
        EXPECT_EQ(q.color.g, want.g) << c;
      }
    }
    // Both answers start at the same x.
    for (const auto& q : blitter.quads) {
      if (q.source.x == 'Y' || q.source.x == 'N') {
        EXPECT_EQ(q.dest.x, answerX);
      }
    }
    EXPECT_EQ(printer.m_penY, 80);
  }
}

// The atlas from the real font file.
class AtlasFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(install_test_font(tree));
    printer.m_glyphBlitter = &blitter;
  }
  BoardTree tree;
  RecordingBlitter blitter;
  GlyphPrinter printer;
};

TEST_F(AtlasFixture, PacksTheCharacterSetInRows) {
  ASSERT_TRUE(printer.BuildGlyphAtlas(nullptr));
  ASSERT_EQ(blitter.atlasWidth, 256);
  ASSERT_EQ(blitter.atlasHeight, 256);

  for (uint32_t key : {10u, 9u, 13u, 8u}) {
    const SDL_Rect r = printer.m_glyphs.at(key);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.w, -1);
    EXPECT_EQ(r.h, 0);
  }

  // Every character of the set has a place; walk them in set order to check
  // the rows: each glyph follows the previous one on its row unless it would
  // reach x = 256, then it opens the next row at x = 0.
  std::vector<uint32_t> order;  // set order, the ampersand twice
  const char* set = kGlyphCharacterSet;
  for (size_t i = 0, n = std::strlen(set); i < n;) {
    int used = 0;
    order.push_back(glyph_key(set + i, n - i, &used));
    i += static_cast<size_t>(used);
  }
  ASSERT_EQ(order.size(), 94u);
  EXPECT_EQ(printer.m_glyphs.size(), 93u + 4u);
  ASSERT_TRUE(printer.m_glyphs.count(0xE28483u)) << "degree Celsius sign";
  // The first ampersand's place was taken over by its second rendering.
  const size_t firstAmpersand = std::find(order.begin(), order.end(), uint32_t{'&'}) - order.begin();

  int maxHeight = 0;
  for (uint32_t key : order) {
    const SDL_Rect r = printer.m_glyphs.at(key);
    EXPECT_GT(r.w, 0) << key;
    EXPECT_LE(r.x + r.w, 255) << key;
    maxHeight = std::max(maxHeight, r.h);
  }
  EXPECT_EQ(printer.m_lineHeight, maxHeight);

  int rows = 1;
  EXPECT_EQ(printer.m_glyphs.at(order[0]).x, 0);
  EXPECT_EQ(printer.m_glyphs.at(order[0]).y, 0);
  for (size_t i = 1; i < order.size(); ++i) {
    if (i == firstAmpersand || i - 1 == firstAmpersand) continue;
    const SDL_Rect previous = printer.m_glyphs.at(order[i - 1]);
    const SDL_Rect r = printer.m_glyphs.at(order[i]);
    if (r.y == previous.y) {
      EXPECT_EQ(r.x, previous.x + previous.w) << order[i];
    } else {
      ++rows;
      EXPECT_EQ(r.x, 0) << order[i];
      EXPECT_GT(r.y, previous.y);
      EXPECT_GT(previous.x + previous.w + r.w, 255) << order[i];
    }
  }
  EXPECT_GT(rows, 1);

  // Glyph pixels sit inside their rectangles: "A" carries ink, the space
  // none, and nothing lies below the last row.
  auto alpha_in = [&](const SDL_Rect& r) {
    int sum = 0;
    for (int y = r.y; y < r.y + r.h; ++y)
      for (int x = r.x; x < r.x + r.w; ++x) sum += blitter.atlas[(static_cast<size_t>(y) * 256 + x) * 4 + 3];
    return sum;
  };
  EXPECT_GT(alpha_in(printer.m_glyphs.at('A')), 0);
  EXPECT_EQ(alpha_in(printer.m_glyphs.at(' ')), 0);
  int bottom = 0;
  for (const auto& entry : printer.m_glyphs) bottom = std::max(bottom, entry.second.y + entry.second.h);
  ASSERT_LT(bottom, 256);
  EXPECT_EQ(alpha_in(SDL_Rect{0, bottom, 256, 256 - bottom}), 0);
}

TEST_F(AtlasFixture, FailsWithoutTheFontOrTheUpload) {
  blitter.uploadResult = false;
  EXPECT_FALSE(printer.BuildGlyphAtlas(nullptr));

  tree.remove("/usr/local/fonts/default.ttf");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(printer.BuildGlyphAtlas(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("ERROR: failed opening font ", 0), 0u);
}

}  // namespace
