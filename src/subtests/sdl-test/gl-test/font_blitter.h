// What draws the glyphs that a GlyphPrinter lays out.
#pragma once

#include <SDL.h>

class FontBlitter {
 public:
  // Takes the glyph atlas: width x height pixels of 4 bytes R, G, B, A,
  // rows top first, each row exactly 4 x width bytes.
  virtual bool UploadAtlas(SDL_Renderer* renderer, int width, int height, const void* pixels) = 0;
  // Bracket one text.
  virtual void Begin() = 0;
  // Queues one glyph: `source` in atlas pixels, `dest` in text-space pixels.
  virtual void Blit(const SDL_Rect& source, const SDL_Rect& dest) = 0;
  // Colour multiplied into the glyphs queued from now on.
  virtual void SetColor(Uint8 r, Uint8 g, Uint8 b) = 0;
  virtual void End() = 0;
  // Draws everything queued; once per frame, before the buffer swap.
  virtual void Flush() = 0;

 protected:
  // Never deleted through this interface.
  ~FontBlitter() = default;
};
