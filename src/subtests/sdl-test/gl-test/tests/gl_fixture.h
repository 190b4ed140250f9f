// An offscreen window with the kit's GL ES context, and pixel read-back.
#pragma once

#include "gl_check.h"
#include "graphics_app.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

class GlFixture : public ::testing::Test {
 protected:
  // Opens a window of `width` x `height` with the kit's context.
  void Open(int width, int height) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);  // Mesa's software renderer, no display
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("kit test", 0, 0, width, height, SDL_WINDOW_OPENGL);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    ASSERT_TRUE(create_gl_context(window_, context_));
    width_ = width;
    height_ = height;
    glViewport(0, 0, width, height);
  }

  void TearDown() override {
    context_.Reset();
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  void Clear(float r, float g, float b) {
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // Reads the frame; Pixel() then answers in top-down coordinates.
  void ReadBack() {
    pixels_.assign(static_cast<size_t>(width_) * height_ * 4, 0);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
  const uint8_t* Pixel(int x, int y) const {
    return &pixels_[(static_cast<size_t>(height_ - 1 - y) * width_ + x) * 4];
  }
  // Number of pixels in the rectangle that are not the background (black).
  int Lit(const SDL_Rect& r) const {
    int n = 0;
    for (int y = r.y; y < r.y + r.h; ++y)
      for (int x = r.x; x < r.x + r.w; ++x) {
        const uint8_t* p = Pixel(x, y);
        if (p[0] || p[1] || p[2]) ++n;
      }
    return n;
  }

  SDL_Window* window_ = nullptr;
  GLContext context_;
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> pixels_;
};
