// The rotating five-pointed star of the image and display tests: red, green
// and blue points blended across a triangle fan, centred, outer radius 0.8
// and inner radius 0.8 x (3 - sqrt 5) / 2 in clip units, corrected for the
// screen's aspect so that its points lie on a circle in pixels.
//
// It turns by 15 degrees clockwise at the first drawing more than 500 ms
// after the previous turn, starting at 90 degrees (one point straight up).
// Once the angle would pass below -2 pi it wraps to -15 degrees, so the
// turning never stops and the angle stays bounded.
#pragma once

#include <SDL.h>

class ShaderProgram;

constexpr int kStarVertices = 12;  // centre and ten points, the first repeated

struct StarTurn {
  static constexpr double s_first = 1.832595714594046;     // 105 degrees
  static constexpr double s_critical = -6.283185307179586;  // -2 pi
  static constexpr double s_step = 0.2617993877991494;      // pi / 12
  static constexpr Uint32 s_intervalMs = 500;

  // Turns when `now` (SDL milliseconds) is later than the next turn time.
  void Advance(Uint32 now);

  double m_angle = s_first;  // angle of the first point
  Uint32 m_nextTime = 0;
};

// The aspect correction of a `width` x `height` screen: the short side over
// the long one on the axis of the long side.
void star_scales(int width, int height, float* xScale, float* yScale);

// The fan's vertices in clip space (x, y pairs), the first point at `angle`.
void star_vertices(double angle, float xScale, float yScale, float out[2 * kStarVertices]);

// Turns the process's star as time says and draws it with the colour
// program. "u_mvp" is left as the drawing before set it, so the star turns
// with the rest of the picture on a portrait screen.
void draw_star(ShaderProgram& program, float xScale, float yScale);
