// A glyph printer over a recording blitter, for reading a page's text back.
//
// Every printable ASCII character is 10 pixels wide (the space 6) and lines
// are 20 pixels apart; the source x of a drawn glyph is its character, so
// what was drawn reads back as text, line by line, with the colours used.
#pragma once

#include "glyph_printer.h"
#include "recording_blitter.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// "r,g,b", for comparing colours with readable failures.
inline std::string rgb(const SDL_Color& c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

struct PageRecorder {
  static constexpr int s_lineHeight = 20;

  PageRecorder() {
    for (uint32_t c = 32; c < 127; ++c) printer.m_glyphs[c] = SDL_Rect{static_cast<int>(c), 0, c == ' ' ? 6 : 10, 20};
    for (uint32_t c : {10u, 9u, 13u, 8u}) printer.m_glyphs[c] = SDL_Rect{0, 0, -1, 0};
    printer.m_lineHeight = s_lineHeight;
  }

  // The drawn text: one entry per line from the first drawn one, blank lines
  // empty; a glyph's line is taken from its pen y.
  std::vector<std::string> Lines() const {
    std::map<int, std::string> byY;
    for (const auto& q : blitter.quads) byY[q.dest.y] += static_cast<char>(q.source.x);
    std::vector<std::string> lines;
    if (byY.empty()) return lines;
    for (int y = byY.begin()->first; y <= byY.rbegin()->first; y += s_lineHeight) {
      const auto found = byY.find(y);
      lines.push_back(found == byY.end() ? "" : found->second);
    }
    return lines;
  }

  // Colour of the first glyph drawn on the line that reads `line`, or of
  // the first glyph of `part` on it.
  SDL_Color ColorOf(const std::string& line, const std::string& part = "") const {
    std::map<int, std::string> byY;
    std::map<int, std::vector<SDL_Color>> colors;
    for (const auto& q : blitter.quads) {
      byY[q.dest.y] += static_cast<char>(q.source.x);
      colors[q.dest.y].push_back(q.color);
    }
    for (const auto& [y, text] : byY) {
      if (text != line) continue;
      const size_t at = text.find(part);
      if (at < text.size()) return colors.at(y)[at];
      break;
    }
    ADD_FAILURE() << "no line \"" << line << "\" with \"" << part << "\"";
    return SDL_Color{};
  }

  // Colour of the first glyph `c` drawn.
  SDL_Color ColorOfGlyph(char c) const {
    for (const auto& q : blitter.quads) {
      if (q.source.x == c) return q.color;
    }
    ADD_FAILURE() << "no glyph '" << c << "'";
    return SDL_Color{};
  }

  void Clear() { blitter.quads.clear(); }

  // Makes `other` (an application's printer) draw through this recorder.
  void Attach(GlyphPrinter& other) {
    other.m_glyphs = printer.m_glyphs;
    other.m_lineHeight = printer.m_lineHeight;
    other.m_glyphBlitter = &blitter;
  }

  RecordingBlitter blitter;
  GlyphPrinter printer{&blitter};
};

// A test of the page text of one application class, drawn by its RenderText.
template <class App>
class PageTest : public ::testing::Test {
 protected:
  void SetUp() override { page_.Attach(app_.m_printer); }

  // The page text of one frame.
  std::vector<std::string> Render() {
    page_.Clear();
    app_.RenderText();
    return page_.Lines();
  }

  App app_;
  PageRecorder page_;
};
