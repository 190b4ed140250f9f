// The star's geometry and turning, as numbers.
#include "star.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Star, ScalesKeepItsProportionsInPixels) {
  struct Case {
    int width, height;
    float x, y;
  };
  const Case cases[] = {
      {1280, 720, 0.5625f, 1.0f},
      {720, 1280, 1.0f, 0.5625f},  // portrait
      {1024, 1024, 1.0f, 1.0f},
      {1920, 1080, 0.5625f, 1.0f},
  };
  for (const Case& c : cases) {
    float x = 0, y = 0;
    star_scales(c.width, c.height, &x, &y);
    EXPECT_EQ(x, c.x) << c.width << "x" << c.height;
    EXPECT_EQ(y, c.y) << c.width << "x" << c.height;
  }
}

// Outer points on one circle, inner points on another, in pixels of the
// screen the scales were made for; the first point where the angle says and
// the fan closed on it.
TEST(Star, PointsLieOnCirclesInPixels) {
  for (auto size : {std::pair<int, int>{1280, 720}, {720, 1280}}) {
    SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
    float xs, ys;
    star_scales(size.first, size.second, &xs, &ys);
    float v[2 * kStarVertices];
    star_vertices(M_PI / 2, xs, ys, v);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], 0.0f);
    const double halfW = size.first / 2.0, halfH = size.second / 2.0;
    const double shortSide = std::min(halfW, halfH);
    for (int i = 1; i < kStarVertices; ++i) {
      const double r = std::hypot(v[2 * i] * halfW, v[2 * i + 1] * halfH);
      EXPECT_NEAR(r, (i % 2 ? 0.8 : 0.3055728) * shortSide, 0.01) << "vertex " << i;
    }
    EXPECT_NEAR(v[2], 0.0f, 1e-6);  // first point straight up
    EXPECT_NEAR(v[3], 0.8f * ys, 1e-6);
    EXPECT_NEAR(v[22], v[2], 1e-6);  // the fan ends on the first point
    EXPECT_NEAR(v[23], v[3], 1e-6);
  }
}

TEST(Star, TurnsEveryHalfSecondAndWrapsBelowMinusTwoPi) {
  const double degree = M_PI / 180;
  StarTurn turn;
  turn.Advance(1);  // the first drawing: straight up
  EXPECT_NEAR(turn.m_angle, 90 * degree, 1e-12);
  turn.Advance(400);
  turn.Advance(501);  // not later than the turn time
  EXPECT_NEAR(turn.m_angle, 90 * degree, 1e-12);
  turn.Advance(502);
  EXPECT_NEAR(turn.m_angle, 75 * degree, 1e-12);

  // A frame every millisecond: one turn each 501 ms, a full turn in 24.
  Uint32 now = 502;
  int turns = 2;
  auto run_until = [&](int wanted) {
    while (turns < wanted) {
      const double before = turn.m_angle;
      turn.Advance(++now);
      if (turn.m_angle != before) ++turns;
    }
  };
  run_until(25);
  EXPECT_NEAR(turn.m_angle, (90 - 360) * degree, 1e-9);
  EXPECT_EQ(now, 1u + 24u * 501u);

  run_until(31);  // -360 degrees, just above -2 pi: no wrap yet
  EXPECT_NEAR(turn.m_angle, -360 * degree, 1e-9);
  EXPECT_GT(turn.m_angle, StarTurn::s_critical);
  run_until(32);  // would pass below -2 pi
  EXPECT_DOUBLE_EQ(turn.m_angle, -15 * degree);
  run_until(34);
  EXPECT_NEAR(turn.m_angle, -45 * degree, 1e-12);
}

}  // namespace
