// The picture sequence of the panel and image tests, one loop iteration at a
// time: five patterns and a last page, each drawn with the backlight at its
// dimmest and brightened by the ramp, one confirm per picture, then the
// question page on every iteration until the answer.
//
//   iteration: [event: joypad bookkeeping; Escape/quit fail; select; confirm]
//              then, unless the confirm stepped the ramp: question page, or a
//              ramp step, or (nothing to do) wait 50 ms for the next event.
//   ramp step: level 100 draws the next picture; level 250 stops the ramp and,
//              after the sixth picture, shows the question from now on.
#pragma once

#include <SDL.h>

#include "brightness_ramp.h"
#include "frame_stats.h"
#include "test_app.h"

class PatternPages {
 public:
  // What the sequence draws; a drawing ends with the buffer swap.
  class View {
   public:
    // The picture of pattern `index` (5 and above: the last page).
    virtual void DrawPattern(int index) = 0;
    virtual void DrawQuestionPage() = 0;

   protected:
    ~View() = default;
  };

  static constexpr int s_idleWaitMs = 50;

  PatternPages(TestApp& app, View& view, bool& selection) : m_app(app), m_view(view), m_selection(selection) {}

  // How long the next iteration waits for an event, in milliseconds.
  int WaitTime() const { return m_wait; }
  // One iteration with the event that came (null when none) and its meaning.
  void Iterate(const SDL_Event* event, TestControl control);

  bool m_slideshow = false;  // patterns 0 to 4 for ever, no question
  bool m_locked = false;     // the question page takes no selection or confirm
  int m_patternIndex = 0;    // next pattern to draw
  bool m_rampActive = true;
  bool m_questionShown = false;
  BrightnessRamp m_ramp;
  FrameStats m_stats;

 private:
  void RampStep();

  TestApp& m_app;
  View& m_view;
  bool& m_selection;
  int m_wait = 0;
};
