/*
 * Advances a StressSchedule by one frame and returns that frame's orders. Continuous mode starts
 * its load once, then leaves every frame at the defaults. Variation starts the phase load undrawn,
 * then counts burst and pause cycles.
 */
#include "stress_schedule.h"

#include "stress_test.h"

StressFrame stress_schedule_next(StressSchedule& s) {
  StressFrame frame;
  if (s.continuous) {
    if (!s.started) {
      frame.hog = kHogContinuous;
      s.started = true;
      s.phase = 0;
    }
    return frame;
  }
  if (s.phase == 0) {
    frame.hog = kHogPhase;
    frame.draw = false;
    s.phase = 1;
    return frame;
  }
  if (s.phase < StressSchedule::s_phaseFrames) {
    ++s.phase;
    // The frame that completes the phase already takes part in the cycle.
    if (s.phase < StressSchedule::s_phaseFrames) return frame;
  }
  if (++s.sinceBurst >= StressSchedule::s_burstFrames) {
    frame.hog = kHogBurst;
    s.sinceBurst = 0;
  }
  ++s.pause;
  if (s.pause <= StressSchedule::s_pauseShown) return frame;
  frame.shown = false;
  // Pause values 120 to 149 drop the frame and sleep. Value 150 drops it without sleeping and
  // restarts the cycle at 0.
  if (s.pause < StressSchedule::s_pauseCycle) {
    frame.sleep = true;
  } else {
    s.pause = 0;
  }
  return frame;
}
