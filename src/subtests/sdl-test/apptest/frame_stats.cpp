/*
 * Times frames for the question pages. Measure takes the gap since the last EndPage or EndFrame
 * and keeps the maximum only once the statistics are valid, and Line formats the result for
 * GlyphPrinter.
 */
#include "frame_stats.h"

#include "glyph_printer.h"

#include <cstdio>

void FrameStats::Measure(uint64_t now) {
  m_frame = now - m_last;
  if (m_valid && m_frame > m_longest) m_longest = m_frame;
}

void FrameStats::EndPage(uint64_t now) {
  m_last = now;
  ++m_count;
}

void FrameStats::EndFrame(uint64_t now) {
  EndPage(now);
  const uint64_t run = now - m_start;
  // Run times are in microseconds: 999999 and then 1000200 fall in seconds 0 and 1, so the count
  // restarts there.
  if (run / 1000000u != m_previousRun / 1000000u) Restart();
  m_previousRun = run;
}

void FrameStats::Restart() {
  m_count = 0;
  m_valid = true;
}

std::string FrameStats::Line() const {
  if (!m_valid) return "Stabilizing values\n\n";
  char line[GlyphPrinter::s_textLimit];
  std::snprintf(line, sizeof line, "Frame rendering: %4.1fms (max: %4.1fms)\t%02d\n\n",
                static_cast<float>(m_frame) / 1000.0f, static_cast<float>(m_longest) / 1000.0f, m_count);
  return line;
}

void FrameStats::Print(GlyphPrinter& printer) const { printer.Print("%s", Line().c_str()); }
