/*
 * Builds the test pictures from vertical bars: pattern_bars picks a colour list, bar_vertices
 * makes two clip-space triangles a bar, and draw_colored_vertices binds the colour program's
 * inputs, draws and unbinds. An input the program lacks is skipped.
 */
#include "patterns.h"

#include "gl_check.h"
#include "shader_program.h"

namespace {

constexpr BarColor kRed = {1, 0, 0};
constexpr BarColor kGreen = {0, 1, 0};
constexpr BarColor kBlue = {0, 0, 1};
constexpr BarColor kWhite = {1, 1, 1};
constexpr BarColor kBlack = {0, 0, 0};
constexpr int kGreyBars = 20;

// A location the program looked up, or -1 (also for a program never built).
GLint location(const std::vector<GLint>& locations, int index) {
  // The tables may be shorter than the index constants.
  return index < static_cast<int>(locations.size()) ? locations[index] : -1;
}

std::vector<BarColor> grey_ramp() {
  std::vector<BarColor> ramp;
  for (int i = 0; i < kGreyBars - 1; ++i) {
    // Bars 0 to 18 step by 1/19 from black up to 18/19, so the appended white is the twentieth
    // step.
    const float level = static_cast<float>(i) * 0.05263158f;  // 1/19
    ramp.push_back({level, level, level});
  }
  ramp.push_back(kWhite);
  return ramp;
}

}  // namespace

const std::vector<BarColor>& pattern_bars(int index) {
  // Built once, on the first call; entry 5 is the black of out-of-range indices.
  static const std::vector<BarColor> patterns[] = {
      {kRed, kGreen, kBlue, {1, 0, 1}, {0, 1, 1}, {1, 1, 0}, kWhite, kBlack},
      grey_ramp(),
      {kWhite},
      {kBlack},
      {kRed, kGreen, kBlue},
      {kBlack},
  };
  // Below 0 or from kPatternCount up, e.g. 7 or -1, gives entry 5.
  return patterns[index >= 0 && index < kPatternCount ? index : kPatternCount];
}

void bar_vertices(const std::vector<BarColor>& colors, std::vector<float>& positions,
                  std::vector<float>& vertexColors) {
  const int n = static_cast<int>(colors.size());
  positions.clear();
  vertexColors.clear();
  for (int i = 0; i < n; ++i) {
    // Bar i spans 2/n of the clip width from -1: with n = 4, bar 1 runs from -0.5 to 0.
    const float left = -1.0f + static_cast<float>(i) * 2.0f / static_cast<float>(n);
    const float right = -1.0f + static_cast<float>(i + 1) * 2.0f / static_cast<float>(n);
    // Two triangles: top-left, bottom-left, bottom-right, then top-left, top-right, bottom-right.
    positions.insert(positions.end(), {left, 1, left, -1, right, -1, left, 1, right, 1, right, -1});
    for (int v = 0; v < 6; ++v) vertexColors.insert(vertexColors.end(), {colors[i].r, colors[i].g, colors[i].b});
  }
}

void clear_grey() {
  const float grey = 32.0f / 255.0f;
  GL_CHECK(glClearColor(grey, grey, grey, 1.0f));
  GL_CHECK(glClear(GL_COLOR_BUFFER_BIT));
}

void draw_color_bars(ShaderProgram& program, const float* mvp, const std::vector<BarColor>& colors) {
  // Allocated for the call: a pattern is drawn a few times a run.
  std::vector<float> positions;
  std::vector<float> vertexColors;
  bar_vertices(colors, positions, vertexColors);
  // Two floats a vertex, six vertices a bar: 48 for the eight colours.
  draw_colored_vertices(program, GL_TRIANGLES, positions.data(), vertexColors.data(),
                        static_cast<int>(positions.size() / 2), mvp);
}

void draw_colored_vertices(ShaderProgram& program, GLenum mode, const float* positions, const float* colors,
                           int count, const float* mvp) {
  const GLint vertex = location(program.m_attributes, kColorAttribVertex);
  const GLint color = location(program.m_attributes, kColorAttribColor);
  const GLint mvpLocation = location(program.m_uniforms, kColorUniformMvp);
  GL_CHECK(glUseProgram(program.m_program));
  // A location of -1 is neither enabled nor pointed at.
  if (vertex >= 0) GL_CHECK(glEnableVertexAttribArray(vertex));
  if (color >= 0) GL_CHECK(glEnableVertexAttribArray(color));
  if (color >= 0) GL_CHECK(glVertexAttribPointer(color, 3, GL_FLOAT, GL_FALSE, 0, colors));
  if (vertex >= 0) GL_CHECK(glVertexAttribPointer(vertex, 2, GL_FLOAT, GL_FALSE, 0, positions));
  if (mvp != nullptr && mvpLocation >= 0) GL_CHECK(glUniformMatrix4fv(mvpLocation, 1, GL_FALSE, mvp));
  GL_CHECK(glDrawArrays(mode, 0, count));
  // Disabled and unbound again, so the next drawing starts from the same state.
  if (vertex >= 0) GL_CHECK(glDisableVertexAttribArray(vertex));
  if (color >= 0) GL_CHECK(glDisableVertexAttribArray(color));
  GL_CHECK(glUseProgram(0));
}
