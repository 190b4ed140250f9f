// The panel's backlight ramp: each picture is drawn with the backlight at its
// dimmest and brightens in front of the operator, so that a dark or flickering
// backlight shows.
//
// Starting from 250 the levels run 249, 248 ... 101, 100, 101 ... 249, 250:
// the step that reaches 100 returns 100, the step that reaches 250 returns
// 250. Only a changed level is written to the display driver ("/dev/disp").
#pragma once

class BrightnessRamp {
 public:
  static constexpr int s_top = 250;
  static constexpr int s_bottom = 100;

  // One step, then the pause; returns the level reached.
  int Step();

  int m_curr = s_top;
  int m_step = -1;
  int m_lastBright = -1;
  // Pause after each step: a half ramp of 150 steps takes at least 0.45 s.
  unsigned m_pauseUs = 3000;
};

// Writes `level` to the display driver. When "/dev/disp" cannot be opened,
// says so on standard output.
void set_backlight(int level);
