// A FontBlitter that records what it is asked to draw.
#pragma once

#include "font_blitter.h"

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

// Keeps every call in memory instead of drawing, so tests compare quads, colours and call counts
// directly.
struct RecordingBlitter : public FontBlitter {
  struct Quad {
    SDL_Rect source;
    SDL_Rect dest;
    SDL_Color color;
  };

  // Copies width * height * 4 bytes (RGBA), so `pixels` must hold that many; the return value is
  // `uploadResult`, letting a test make the upload fail.
  bool UploadAtlas(SDL_Renderer*, int width, int height, const void* pixels) override {
    atlasWidth = width;
    atlasHeight = height;
    const auto* bytes = static_cast<const uint8_t*>(pixels);
    atlas.assign(bytes, bytes + static_cast<size_t>(width) * height * 4);
    return uploadResult;
  }
  void Begin() override { ++begins; }
  // Each quad keeps the colour last set, so a quad shows the colour that was set before it was
  // drawn.
  void Blit(const SDL_Rect& source, const SDL_Rect& dest) override { quads.push_back({source, dest, color}); }
  void SetColor(Uint8 r, Uint8 g, Uint8 b) override { color = {r, g, b, 255}; }
  void End() override { ++ends; }
  // Nothing to send, so quads stay recorded until the blitter is replaced.
  void Flush() override {}

  std::vector<Quad> quads;
  SDL_Color color = {255, 255, 255, 255};
  int begins = 0;
  int ends = 0;
  int atlasWidth = 0;
  int atlasHeight = 0;
  std::vector<uint8_t> atlas;
  bool uploadResult = true;
};
