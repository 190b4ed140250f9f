/*
 * Batches glyph quads for OpenGL ES and draws them in one call. Blit turns each atlas rectangle
 * and text-space rectangle into two triangles' positions, texture coordinates and colours, stored
 * in three preallocated arrays. When the arrays are full, or on the frame's Flush, everything
 * queued is drawn with the text program and the atlas texture. UploadAtlas must have set the
 * texture and atlas size, and the caller must have set the text-space size and matrix, before
 * quads are queued.
 */
#include "font_blitter_gl.h"

#include "gl_check.h"

// Each quad is 6 vertices: 2 floats each for position and texture coordinate (12), 3 for colour
// (18).
FontBlitterGL::FontBlitterGL()
    : m_positions(s_capacity * 12), m_colors(s_capacity * 18), m_uvs(s_capacity * 12) {}

FontBlitterGL::~FontBlitterGL() { Release(); }

void FontBlitterGL::Release() {
  if (m_texture != 0 && gl_has_context()) GL_CHECK(glDeleteTextures(1, &m_texture));
  m_texture = 0;
  // Swapping with empty vectors frees the storage, which clear would keep. Blit reads its capacity
  // from m_positions.size(), so after this it queues nothing.
  std::vector<float>().swap(m_positions);
  std::vector<float>().swap(m_colors);
  std::vector<float>().swap(m_uvs);
  m_count = 0;
  m_textProgram.Release();
}

bool FontBlitterGL::BuildProgram() {
  // The order of these names must match the kTextAttrib and kTextUniform slot constants that Flush
  // indexes with.
  static const char* const attributes[] = {"a_vertex", "a_uv", "a_rgb"};
  static const char* const uniforms[] = {"u_tx", "u_mvp"};
  return m_textProgram.Build(kTextVertexSource, kTextFragmentSource, 3, attributes, 2, uniforms);
}

bool FontBlitterGL::UploadAtlas(SDL_Renderer*, int width, int height, const void* pixels) {
  m_atlasWidth = width;
  m_atlasHeight = height;
  // Calling this again replaces the previous texture instead of keeping both.
  if (m_texture != 0) GL_CHECK(glDeleteTextures(1, &m_texture));
  GL_CHECK(glGenTextures(1, &m_texture));
  GL_CHECK(glBindTexture(GL_TEXTURE_2D, m_texture));
  GL_CHECK(glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels));
  // GL ES defaults the minifying filter to a mipmapped mode. Without mipmaps, that leaves the
  // texture incomplete. Nearest filtering also keeps glyph pixels sharp at 1:1 size.
  GL_CHECK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST));
  GL_CHECK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST));
  return true;
}

void FontBlitterGL::SetColor(Uint8 r, Uint8 g, Uint8 b) {
  // Maps 0..255 to 0..1, so 128 becomes about 0.502. The colour is copied into each vertex in
  // Blit, so quads already queued keep their colour.
  m_modulation[0] = r / 255.0f;
  m_modulation[1] = g / 255.0f;
  m_modulation[2] = b / 255.0f;
}

void FontBlitterGL::Blit(const SDL_Rect& s, const SDL_Rect& d) {
  const int capacity = static_cast<int>(m_positions.size() / 12);  // 0 once released
  if (capacity == 0) return;
  // A full batch is drawn and emptied here, so text of any length can be queued.
  if (m_count == capacity) Flush();

  const float w = static_cast<float>(m_screenWidth);
  const float h = static_cast<float>(m_screenHeight);
  // Converts text-space pixels to clip space, with y flipped. On 1280x720, dest {0, 0, 20, 30}
  // gives left -1, top 1, right -0.96875 and bottom about 0.9167.
  const float left = 2.0f * d.x / w - 1.0f;
  const float top = 1.0f - 2.0f * d.y / h;
  const float right = left + 2.0f * d.w / w;
  const float bottom = top - 2.0f * d.h / h;

  const float aw = static_cast<float>(m_atlasWidth);
  const float ah = static_cast<float>(m_atlasHeight);
  // Normalises by the atlas size: on a 256 atlas, source x 32 and w 16 give u from 0.125 to
  // 0.1875.
  const float uLeft = s.x / aw;
  const float vTop = s.y / ah;
  const float uRight = uLeft + s.w / aw;
  const float vBottom = vTop + s.h / ah;

  // Two triangles: (left, top, left-bottom, right-top) and (left-bottom, right-bottom, right-top),
  // matched vertex by vertex in uvs.
  const float positions[12] = {left, top, left, bottom, right, top, left, bottom, right, bottom, right, top};
  const float uvs[12] = {uLeft, vTop, uLeft, vBottom, uRight, vTop, uLeft, vBottom, uRight, vBottom, uRight, vTop};
  float* p = &m_positions[static_cast<size_t>(m_count) * 12];
  float* t = &m_uvs[static_cast<size_t>(m_count) * 12];
  float* c = &m_colors[static_cast<size_t>(m_count) * 18];
  for (int i = 0; i < 12; ++i) {
    p[i] = positions[i];
    t[i] = uvs[i];
  }
  for (int v = 0; v < 6; ++v) {
    for (int k = 0; k < 3; ++k) c[v * 3 + k] = m_modulation[k];
  }
  ++m_count;
}

void FontBlitterGL::Flush() {
  const std::vector<GLint>& attributes = m_textProgram.m_attributes;
  const std::vector<GLint>& uniforms = m_textProgram.m_uniforms;
  // Locations by slot; -1 when the program was never built.
  auto attribute = [&](int slot) { return slot < static_cast<int>(attributes.size()) ? attributes[slot] : -1; };
  auto uniform = [&](int slot) { return slot < static_cast<int>(uniforms.size()) ? uniforms[slot] : -1; };

  GL_CHECK(glUseProgram(m_textProgram.m_program));
  // Only the located attributes are enabled, and they are disabled again after the draw so other
  // programs do not inherit them.
  for (GLint location : attributes) {
    if (location >= 0) GL_CHECK(glEnableVertexAttribArray(static_cast<GLuint>(location)));
  }
  // Turns face culling off, whatever earlier drawing left it set to.
  GL_CHECK(glDisable(GL_CULL_FACE));
  GL_CHECK(glEnable(GL_BLEND));
  // Colour is blended by source alpha. The destination alpha takes the source alpha over what
  // remains.
  GL_CHECK(glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA));
  GL_CHECK(glActiveTexture(GL_TEXTURE0));
  GL_CHECK(glBindTexture(GL_TEXTURE_2D, m_texture));
  if (uniform(kTextUniformTexture) >= 0) GL_CHECK(glUniform1i(uniform(kTextUniformTexture), 0));

  const struct {
    int slot;
    int size;
    const float* data;
  } arrays[] = {{kTextAttribVertex, 2, m_positions.data()},
                {kTextAttribUv, 2, m_uvs.data()},
                {kTextAttribRgb, 3, m_colors.data()}};
  for (const auto& a : arrays) {
    const GLint location = attribute(a.slot);
    if (location >= 0) {
      // Passes pointers into the vectors themselves. GL reads them at glDrawArrays, so the arrays
      // must not change before the draw.
      GL_CHECK(glVertexAttribPointer(static_cast<GLuint>(location), a.size, GL_FLOAT, GL_FALSE, 0, a.data));
    }
  }
  if (uniform(kTextUniformMvp) >= 0) GL_CHECK(glUniformMatrix4fv(uniform(kTextUniformMvp), 1, GL_FALSE, m_mvp));

  // With nothing queued, the count is 0 and nothing is drawn.
  GL_CHECK(glDrawArrays(GL_TRIANGLES, 0, m_count * 6));

  for (GLint location : attributes) {
    if (location >= 0) GL_CHECK(glDisableVertexAttribArray(static_cast<GLuint>(location)));
  }
  GL_CHECK(glUseProgram(0));
  m_count = 0;
}
