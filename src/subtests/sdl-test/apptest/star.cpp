/*
 * Draws the turning star: StarTurn keeps the angle and the time of the next turn, star_vertices
 * lays the fan around that angle, and draw_star advances one process-wide turn and draws it with
 * per-vertex colours.
 */
#include "star.h"

#include "patterns.h"
#include "shader_program.h"

#include <cmath>

namespace {

constexpr double kOuterRadius = 0.800000011920929;   // 0.8f
constexpr double kInnerRadius = 0.3055728077888489;  // 0.8 x (3 - sqrt 5) / 2, as a float
constexpr double kPointStep = 0.6283185307179586;    // pi / 5

// Red, green and blue repeat vertex by vertex, centre included, so neighbouring points differ.
const float kStarColors[3 * kStarVertices] = {
    1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1,
    1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1,
};

}  // namespace

void StarTurn::Advance(Uint32 now) {
  // Equal times wait too: the turn comes only once now passes m_nextTime.
  if (now <= m_nextTime) return;
  // A start of 105 degrees makes the first drawing show 90.
  m_angle -= s_step;
  if (m_angle < s_critical) m_angle = -s_step;
  m_nextTime = now + s_intervalMs;
}

void star_scales(int width, int height, float* xScale, float* yScale) {
  if (width > height) {
    *xScale = static_cast<float>(height) / static_cast<float>(width);
    *yScale = 1.0f;
  } else {
    *xScale = 1.0f;
    *yScale = static_cast<float>(width) / static_cast<float>(height);
  }
}

void star_vertices(double angle, float xScale, float yScale, float out[2 * kStarVertices]) {
  out[0] = 0.0f;
  out[1] = 0.0f;
  for (int i = 1; i < kStarVertices; ++i) {
    // Odd vertices are points and even ones inner corners; vertex 11 repeats vertex 1's angle less
    // 2 pi, closing the fan.
    const double radius = (i % 2 == 1) ? kOuterRadius : kInnerRadius;
    out[2 * i] = static_cast<float>(std::cos(angle) * radius * xScale);
    out[2 * i + 1] = static_cast<float>(std::sin(angle) * radius * yScale);
    angle -= kPointStep;
  }
}

void draw_star(ShaderProgram& program, float xScale, float yScale) {
  // One star a process: it keeps turning from wherever it was last drawn.
  static StarTurn turn;
  static float vertices[2 * kStarVertices];
  turn.Advance(SDL_GetTicks());
  star_vertices(turn.m_angle, xScale, yScale, vertices);
  draw_colored_vertices(program, GL_TRIANGLE_FAN, vertices, kStarColors, kStarVertices, nullptr);
}
