/*
 * Renders a fixed character set with SDL_ttf into one 256x256 RGBA atlas and records each
 * character's rectangle under its glyph key. It then turns printf-formatted text into blits queued
 * at a moving pen. BuildGlyphAtlas needs m_glyphBlitter set, because it hands the pixels to it.
 * Print and Advance share Layout. Layout walks the text character by character through glyph_key,
 * falls back to '?' for unknown keys, moves the pen for control characters, and queues the rest
 * between the blitter's Begin and End.
 */
#include "glyph_printer.h"

#include "board_root.h"

#include <SDL_ttf.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

// Digits, letters, punctuation (the ampersand twice: the second rendering
// wins), then the degree Celsius sign.
const char* const kGlyphCharacterSet =
    "0123456789"
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "abcdefghijklmnopqrstuvwxyz"
    "&+-*/=?!.:;,(){}[]<>\\\"'|@ _&#$%"
    "\xE2\x84\x83";

namespace {

constexpr const char* kFontPath = "/usr/local/fonts/default.ttf";
constexpr int kFontPoints = 24;
constexpr int kAtlasSize = 256;
constexpr uint32_t kKeyQuestionMark = '?';
constexpr uint32_t kKeySpace = ' ';
constexpr uint32_t kKeyBackspace = 8;
constexpr uint32_t kKeyTab = 9;
constexpr uint32_t kKeyNewline = 10;
constexpr uint32_t kKeyReturn = 13;

// Closes what the atlas build opened, on every way out.
struct AtlasResources {
  TTF_Font* font = nullptr;
  SDL_Surface* atlas = nullptr;
  bool ttf = false;
  // The font is closed before TTF_Quit because the library is shut down last.
  ~AtlasResources() {
    if (atlas != nullptr) SDL_FreeSurface(atlas);
    if (font != nullptr) TTF_CloseFont(font);
    if (ttf) TTF_Quit();
  }
};

}  // namespace

int utf8_sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// For "é" (C3 A9), length is 2 and the key is 0xC3A9. For a lone E2 with 1 byte available, the key
// is 0xE2 and used is 1. At most 4 bytes fit the 32-bit key.
uint32_t glyph_key(const char* text, size_t available, int* used) {
  size_t length = static_cast<size_t>(utf8_sequence_length(static_cast<unsigned char>(text[0])));
  if (length > available) length = available;
  uint32_t key = 0;
  for (size_t i = 0; i < length; ++i) key = (key << 8) | static_cast<unsigned char>(text[i]);
  *used = static_cast<int>(length);
  return key;
}

void GlyphPrinter::SetPen(int x, int y) {
  // The origin is kept so that newline and carriage return can bring the pen back to this x.
  m_originX = m_penX = x;
  m_originY = m_penY = y;
}

bool GlyphPrinter::BuildGlyphAtlas(SDL_Renderer* renderer) {
  AtlasResources res;
  if (TTF_Init() < 0) {
    std::fprintf(stderr, "Couldn't initialize TTF: %s\n", SDL_GetError());
    return false;
  }
  res.ttf = true;
  res.font = TTF_OpenFont(board_path(kFontPath).c_str(), kFontPoints);
  if (res.font == nullptr) {
    std::fprintf(stderr, "ERROR: failed opening font %s\n", SDL_GetError());
    return false;
  }
  TTF_SetFontHinting(res.font, TTF_HINTING_MONO);

  // A width of -1 (not 0) keeps these keys off Layout's '?' fallback, so they reach its switch as
  // pen moves.
  const SDL_Rect control = {0, 0, -1, 0};
  for (uint32_t key : {kKeyNewline, kKeyTab, kKeyReturn, kKeyBackspace}) m_glyphs[key] = control;

  // Bytes in memory R, G, B, A whatever the host's byte order.
  const SDL_PixelFormatEnum format = SDL_PIXELFORMAT_RGBA32;
  res.atlas = SDL_CreateRGBSurfaceWithFormat(0, kAtlasSize, kAtlasSize, 32, format);
  if (res.atlas == nullptr) {
    std::fputs("ERROR: could not create word.\n", stderr);
    return false;
  }
  // Leaves every pixel between glyphs fully transparent.
  SDL_FillRect(res.atlas, nullptr, 0);

  // Glyphs are rendered white so that the text shader's multiply by the SetColor colour gives the
  // final colour.
  const SDL_Color white = {255, 255, 255, 0};
  const size_t setLength = std::strlen(kGlyphCharacterSet);
  int x = 0;
  int y = 0;
  for (size_t i = 0; i < setLength;) {
    const unsigned char lead = static_cast<unsigned char>(kGlyphCharacterSet[i]);
    if (lead >= 0x80 && lead < 0xC0) {  // not the start of a character
      ++i;
      continue;
    }
    int used = 0;
    const uint32_t key = glyph_key(kGlyphCharacterSet + i, setLength - i, &used);
    const std::string character(kGlyphCharacterSet + i, static_cast<size_t>(used));
    i += static_cast<size_t>(used);

    SDL_Surface* glyph = TTF_RenderUTF8_Blended(res.font, character.c_str(), white);
    // A character that fails to render gets no entry, so Layout finds no key for it.
    if (glyph == nullptr) continue;  // no glyph: prints as a question mark
    const int w = glyph->w;
    const int h = glyph->h;
    // The line height is raised before the wrap test, so a wrap moves down by the tallest glyph so
    // far, this one included.
    if (h > m_lineHeight) m_lineHeight = h;
    // Wraps when the glyph would reach past the last column: x 240 with w 20 gives 260 > 255, so x
    // becomes 0.
    if (x + w > kAtlasSize - 1) {
      x = 0;
      y += m_lineHeight;
    }
    SDL_Rect place = {x, y, w, h};
    m_glyphs[key] = place;
    SDL_BlitSurface(glyph, nullptr, res.atlas, &place);
    x += w;
    SDL_FreeSurface(glyph);
  }

  // The font is closed early and nulled so the destructor does not close it twice. The atlas stays
  // alive until the upload below has read its pixels.
  TTF_CloseFont(res.font);
  res.font = nullptr;
  if (m_glyphBlitter == nullptr) return false;
  return m_glyphBlitter->UploadAtlas(renderer, res.atlas->w, res.atlas->h, res.atlas->pixels);
}

int GlyphPrinter::Print(const char* format, ...) {
  char text[s_textLimit];
  va_list args;
  va_start(args, format);
  // Output longer than 127 bytes is cut there. A 200-byte result gives n = 200 but returns 127,
  // the length Layout measures.
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // A formatting error prints nothing instead of reading an uninitialised buffer.
  if (n < 0) text[0] = '\0';
  return Layout(text, true);
}

void GlyphPrinter::Advance(const char* text) {
  if (text != nullptr) Layout(text, false);
}

int GlyphPrinter::Layout(const char* text, bool draw) {
  if (draw && m_glyphBlitter != nullptr) m_glyphBlitter->Begin();
  const size_t length = std::strlen(text);
  size_t i = 0;
  while (i < length) {
    int used = 0;
    uint32_t key = glyph_key(text + i, length - i, &used);
    i += static_cast<size_t>(used);

    auto found = m_glyphs.find(key);
    // Both a missing key and a zero-width entry fall back to the '?' glyph. If '?' is missing too,
    // the character is skipped without moving the pen.
    if (found == m_glyphs.end() || found->second.w == 0) {
      key = kKeyQuestionMark;
      found = m_glyphs.find(key);
      if (found == m_glyphs.end() || found->second.w == 0) continue;  // a font without '?'
    }
    switch (key) {
      case kKeyBackspace:
        break;
      case kKeyTab: {
        const auto space = m_glyphs.find(kKeySpace);
        // A tab advances four space widths. If there is no space glyph, it does not move the pen.
        if (space != m_glyphs.end()) m_penX += 4 * space->second.w;
        break;
      }
      case kKeyNewline:
        m_penX = m_originX;
        // Moves down by m_lineHeight, the tallest atlas glyph.
        m_penY += m_lineHeight;
        break;
      case kKeyReturn:
        m_penX = m_originX;
        break;
      default: {
        const SDL_Rect& glyph = found->second;
        if (draw && m_glyphBlitter != nullptr) {
          m_glyphBlitter->Blit(glyph, SDL_Rect{m_penX, m_penY, glyph.w, glyph.h});
        }
        // The pen advances whether or not anything is drawn, which is what Advance relies on.
        m_penX += glyph.w;
        break;
      }
    }
  }
  if (draw && m_glyphBlitter != nullptr) m_glyphBlitter->End();
  return static_cast<int>(length);
}
