/*
 * Draws the aging test's load picture and keeps its frame record. The constructor fills fixed
 * vertex colours, and Init builds the colour program and the upright text blitter. drawTriagleFan
 * draws fresh random positions as one fan, drawText scatters random characters through the
 * printer, and update records frame times. The fan needs the program that Init builds. Both draws
 * take their count from m_stats.polygons, which update raises to s_polygonMax.
 */
#include "stress_test.h"

#include "gl_check.h"

#include <stdlib.h>

namespace {

// The polygon count used by both draws until update first runs.
constexpr int kInitialPolygons = 1000;
constexpr int64_t kMicrosPerSecond = 1000000;

// The characters drawText picks from; its terminating zero counts as one more.
constexpr char kRandomText[] = "abcdefghijklmnopqrstuvwxyzABCDEFIJKLMNOPQRSTUVWXYZ123456789&$!:;*%#()[]{}";

// random() spans [0, 2^31).
float random_clip() { return static_cast<float>(random()) / 2147483648.0f - 0.5f; }

}  // namespace

StressTest::StressTest()
    : m_startTime(static_cast<int64_t>(monotonic_us())),
      m_lastFrameTime(m_startTime),
      m_positions(new float[s_polygonMax * 2]),
      m_colors(new float[s_polygonMax * 3]) {
  m_stats.polygons = kInitialPolygons;
  // Red, green, blue from vertex 0 on; the colours never change.
  for (int i = 0; i < s_polygonMax; ++i) {
    // Vertex i gets the colour whose channel i % 3 is 1: vertex 4 is green, since 4 % 3 = 1.
    for (int k = 0; k < 3; ++k) m_colors[i * 3 + k] = (i % 3 == k) ? 1.0f : 0.0f;
  }
}

// Any stress-ng child still running is stopped along with the object.
StressTest::~StressTest() { StopSystemHog(); }

bool StressTest::SetupGL(SDL_Window* window) { return create_gl_context(window, m_context); }

StressTest* StressTest::Init(SDL_Renderer* renderer, int width, int height) {
  if (!build_color_program(m_colorProgram, false)) return nullptr;
  // The status page stays upright whatever the panel's orientation.
  m_blitter.m_screenWidth = width;
  m_blitter.m_screenHeight = height;
  // Indices 0, 5, 10 and 15 form the diagonal of a 4x4 matrix, so the mvp is the identity.
  for (int i = 0; i < 16; ++i) m_blitter.m_mvp[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  if (!build_text(m_blitter, m_printer, renderer)) return nullptr;
  return this;
}

void StressTest::drawTriagleFan() {
  const int count = m_stats.polygons;
  for (int i = 0; i < count; ++i) {
    m_positions[i * 2] = random_clip();
    m_positions[i * 2 + 1] = random_clip();
    (void)random();  // the third number of each vertex is not used
  }
  const std::vector<GLint>& attributes = m_colorProgram.m_attributes;
  if (attributes.size() < 2) return;  // no program: Init failed
  const GLint vertex = attributes[kColorAttribVertex];
  const GLint color = attributes[kColorAttribColor];
  GL_CHECK(glUseProgram(m_colorProgram.m_program));
  // A location below 0 is an attribute the program lacks. It is skipped rather than cast to an
  // unsigned index.
  if (vertex >= 0) {
    GL_CHECK(glEnableVertexAttribArray(static_cast<GLuint>(vertex)));
    GL_CHECK(glVertexAttribPointer(static_cast<GLuint>(vertex), 2, GL_FLOAT, GL_FALSE, 0, m_positions.get()));
  }
  if (color >= 0) {
    GL_CHECK(glEnableVertexAttribArray(static_cast<GLuint>(color)));
    GL_CHECK(glVertexAttribPointer(static_cast<GLuint>(color), 3, GL_FLOAT, GL_FALSE, 0, m_colors.get()));
  }
  GL_CHECK(glDrawArrays(GL_TRIANGLE_FAN, 0, count));
  if (vertex >= 0) GL_CHECK(glDisableVertexAttribArray(static_cast<GLuint>(vertex)));
  if (color >= 0) GL_CHECK(glDisableVertexAttribArray(static_cast<GLuint>(color)));
  GL_CHECK(glUseProgram(0));
}

void StressTest::drawText() {
  const auto space = m_printer.m_glyphs.find(' ');
  if (space == m_printer.m_glyphs.end()) return;  // no atlas
  const int spaceWidth = space->second.w;
  const int spaceHeight = space->second.h;
  m_printer.SetPen(0, 0);
  m_blitter.SetColor(255, 255, 255);
  for (int i = 0; i < m_stats.polygons; ++i) {
    // sizeof counts the terminating zero, so the index can land on it.
    const char c = kRandomText[random() % static_cast<long>(sizeof kRandomText)];
    // Pens fall on whole space-sized cells: columns 5 to 100 and rows 5 to 30.
    m_printer.m_penX = spaceWidth * static_cast<int>(random() % 96 + 5);
    m_printer.m_penY = spaceHeight * static_cast<int>(random() % 26 + 5);
    // The terminating zero has no glyph: it prints as a question mark.
    m_printer.Print("%c", c == '\0' ? '?' : c);
  }
}

FrameStats& StressTest::update(int64_t nowMicros) {
  // Time since the previous update. The maximum is kept only once the record is valid, so start-up
  // frames never set it.
  m_stats.frameTime = nowMicros - m_lastFrameTime;
  if (m_stats.valid && m_stats.frameTime > m_stats.maxFrameTime) m_stats.maxFrameTime = m_stats.frameTime;
  m_stats.polygons = s_polygonMax;
  const int64_t previousSecond = m_sinceStart / kMicrosPerSecond;
  m_sinceStart = nowMicros - m_startTime;
  m_lastFrameTime = nowMicros;
  // Valid turns true the first time the whole-second count since start changes, for example from 0
  // to 1 at 1000000 µs. Nothing here sets it back.
  if (m_sinceStart / kMicrosPerSecond != previousSecond) m_stats.valid = true;
  return m_stats;
}
