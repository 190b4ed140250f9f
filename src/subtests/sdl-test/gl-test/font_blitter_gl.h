// OpenGL ES glyph drawer: queues up to 512 textured quads and draws them with
// one call.
#pragma once

#include "font_blitter.h"
#include "shader_program.h"

#include <GLES2/gl2.h>

#include <vector>

class FontBlitterGL : public FontBlitter {
 public:
  // The quad arrays are allocated here, once, at their full size.
  FontBlitterGL();
  ~FontBlitterGL();
  FontBlitterGL(const FontBlitterGL&) = delete;
  FontBlitterGL& operator=(const FontBlitterGL&) = delete;

  bool UploadAtlas(SDL_Renderer* renderer, int width, int height, const void* pixels) override;
  void Begin() override {}
  void Blit(const SDL_Rect& source, const SDL_Rect& dest) override;
  void SetColor(Uint8 r, Uint8 g, Uint8 b) override;
  void End() override {}
  void Flush() override;

  // Builds m_textProgram from the kit's text sources.
  bool BuildProgram();
  // Deletes the texture, frees the arrays and releases the text program.
  void Release();

  static constexpr int s_capacity = 512;

  int m_screenWidth = 0;
  int m_screenHeight = 0;
  GLuint m_texture = 0;
  int m_atlasWidth = 0;
  int m_atlasHeight = 0;
  ShaderProgram m_textProgram;
  float m_modulation[3] = {1.0f, 1.0f, 1.0f};
  std::vector<float> m_positions;  // 12 floats a quad
  std::vector<float> m_colors;     // 18 floats a quad
  std::vector<float> m_uvs;        // 12 floats a quad
  int m_count = 0;
  float m_mvp[16] = {};
};

// Positions of the text program's names in m_attributes and m_uniforms.
constexpr int kTextAttribVertex = 0;
constexpr int kTextAttribUv = 1;
constexpr int kTextAttribRgb = 2;
constexpr int kTextUniformTexture = 0;
constexpr int kTextUniformMvp = 1;
