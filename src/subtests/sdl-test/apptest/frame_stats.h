// Frame statistics of the question pages: how long the last frame took, the
// longest frame since the statistics became valid, and a frame count.
#pragma once

#include "frame_clock.h"

#include <cstdint>
#include <string>

class GlyphPrinter;

class FrameStats {
 public:
  explicit FrameStats(uint64_t now = monotonic_us()) : m_start(now), m_last(now) {}

  // A frame begins at `now`: takes the time since the previous one and keeps
  // the longest while the statistics are valid.
  void Measure(uint64_t now);
  // The page drawn at `now` is done: one frame more.
  void EndPage(uint64_t now);
  // As EndPage, then, whenever the run time enters a new whole second, the
  // count starts again and the statistics become valid.
  void EndFrame(uint64_t now);
  // Count from zero; the statistics are valid from now on.
  void Restart();

  // "Frame rendering: ..." with the last and longest frame times and the
  // count, or "Stabilizing values" while not valid; two line ends after.
  std::string Line() const;
  void Print(GlyphPrinter& printer) const;

  int m_count = 0;
  uint64_t m_frame = 0;    // last measured frame time
  uint64_t m_longest = 0;  // longest frame time while valid
  uint64_t m_start;
  uint64_t m_last;             // when the previous frame was measured
  uint64_t m_previousRun = 0;  // run time at the previous frame
  bool m_valid = false;
};
