// The full-screen test pictures: vertical colour bars in clip space, and the
// pattern sequence of the panel and image tests built from them.
#pragma once

#include <GLES2/gl2.h>

#include <vector>

class ShaderProgram;

// RGB, each 0.0 to 1.0.
struct BarColor {
  float r, g, b;
};

// Number of patterns before the question page; index 5 and above is black.
constexpr int kPatternCount = 5;

// The bars of pattern `index`: 0 the eight colours, 1 the grey ramp (black
// first), 2 white, 3 black, 4 red, green and blue, 5 and above black.
const std::vector<BarColor>& pattern_bars(int index);

// Clip-space triangles of `colors.size()` bars side by side, bar 0 on the
// left: 6 vertices a bar, 2 floats each in `positions`, 3 in `vertexColors`.
void bar_vertices(const std::vector<BarColor>& colors, std::vector<float>& positions,
                  std::vector<float>& vertexColors);

// Clears the colour buffer to the pages' grey (32/255).
void clear_grey();

// Draws the bars with the colour program; its "u_mvp" gets `mvp` (16 floats)
// when the program has it.
void draw_color_bars(ShaderProgram& program, const float* mvp, const std::vector<BarColor>& colors);

// Draws `count` vertices as `mode` with the colour program: 2 floats of
// position and 3 of colour a vertex. A null `mvp` leaves "u_mvp" as the last
// drawing set it.
void draw_colored_vertices(ShaderProgram& program, GLenum mode, const float* positions, const float* colors,
                           int count, const float* mvp);
