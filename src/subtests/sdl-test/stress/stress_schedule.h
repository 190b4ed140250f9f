// The aging test's frame schedule: when stress-ng starts, which frames draw
// the fan and which are dropped.
//
// Variation (the start): a 50-s load in the first frame, which draws no fan;
// from frame 3593 on, a 10-s burst every 1198 frames and a display pause
// that drops 31 of every 150 frames (30 of them sleeping 10 ms). Continuous
// (the power key, no way back): one two-week load started at once, every
// frame shown. The schedule counts frames, not time.
#pragma once

struct StressSchedule {
  int pause = 0;            // frames into the display-pause cycle
  int phase = 0;            // frames of the first load phase; stops at s_phaseFrames
  bool continuous = false;  // set by the power key
  bool started = false;     // the continuous load has been started
  int sinceBurst = 0;       // frames since the last burst

  static constexpr int s_phaseFrames = 3593;
  static constexpr int s_burstFrames = 1198;
  static constexpr int s_pauseShown = 119;  // of every s_pauseCycle frames
  static constexpr int s_pauseCycle = 150;
};

// What one frame does.
struct StressFrame {
  int hog = -1;        // SpawnSystemHog type to start, -1 for none
  bool draw = true;    // draw the fan
  bool shown = true;   // flush and swap; false drops the frame
  bool sleep = false;  // a dropped frame that also waits 10 ms
};

// Advances the schedule by one frame.
StressFrame stress_schedule_next(StressSchedule& schedule);
