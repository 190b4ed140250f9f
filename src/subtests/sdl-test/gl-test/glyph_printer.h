// Lays printf-style UTF-8 text out as glyphs of a pre-rendered atlas.
//
// A glyph key is the UTF-8 bytes of one character read as a big-endian
// number ("A" is 0x41, the degree Celsius sign E2 84 83 is 0xE28483). The
// atlas holds digits, letters, common punctuation and the degree Celsius
// sign; any other character prints as a question mark.
#pragma once

#include "font_blitter.h"

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>

class GlyphPrinter {
 public:
  explicit GlyphPrinter(FontBlitter* blitter = nullptr) : m_glyphBlitter(blitter) {}

  // Renders the atlas from "/usr/local/fonts/default.ttf" at 24 points,
  // fills m_glyphs and m_lineHeight and hands the pixels to the blitter.
  // False after writing why.
  bool BuildGlyphAtlas(SDL_Renderer* renderer);

  // Formats the text (cut to 127 bytes) and queues its glyphs at the pen,
  // between the blitter's Begin and End. Returns the bytes consumed.
  int Print(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Moves the pen as printing `text` would, without drawing anything: the
  // question page's answer marker keeps its room when it is not shown.
  void Advance(const char* text);

  // Puts line start and pen at (x, y).
  void SetPen(int x, int y);

  static constexpr size_t s_textLimit = 128;  // formatting buffer, NUL included

  std::unordered_map<uint32_t, SDL_Rect> m_glyphs;
  int m_lineHeight = 0;
  int m_originX = 0;
  int m_originY = 0;
  int m_penX = 0;
  int m_penY = 0;
  FontBlitter* m_glyphBlitter = nullptr;

 private:
  int Layout(const char* text, bool draw);
};

// Length in bytes of the UTF-8 character that starts with `lead`: 3 for
// E0..EF, 4 for F0..FF, 2 for C0..DF, 1 for everything else (a stray
// continuation byte stands alone).
int utf8_sequence_length(unsigned char lead);

// Reads one character of at most `available` bytes at `text` as a glyph key;
// stores the bytes used in `used`. A character cut short is taken with the
// bytes present.
uint32_t glyph_key(const char* text, size_t available, int* used);

// The atlas's character set, as UTF-8.
extern const char* const kGlyphCharacterSet;
