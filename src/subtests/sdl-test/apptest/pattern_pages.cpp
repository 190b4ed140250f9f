/*
 * Steps the picture sequence. A confirm starts a brightness ramp, and each ramp bottom draws the
 * next pattern. Once the ramp tops out after the last pattern, the question page takes over and
 * the answer is reported once.
 */
#include "pattern_pages.h"

#include "patterns.h"
#include "question_input.h"

void PatternPages::Iterate(const SDL_Event* event, TestControl control) {
  bool ramped = false;
  if (event != nullptr) {
    m_app.HandleControllerEvent(*event);
    if (control == TestControl::Fail) {
      report_once(m_app, false);
    } else if (control == TestControl::Confirm) {
      if (!m_questionShown) {
        m_rampActive = true;
        RampStep();
        ramped = true;
      } else if (!m_locked) {
        report_once(m_app, m_selection);
      }
    } else if (!m_locked && m_questionShown) {
      test_control_select(control, m_selection);
    }
  }
  // A confirm that started the ramp has already taken its step, so a second step is not taken in
  // the same iteration.
  if (ramped) return;
  if (m_questionShown) {
    m_view.DrawQuestionPage();
  } else if (m_rampActive) {
    RampStep();
  } else {
    m_wait = s_idleWaitMs;
  }
}

void PatternPages::RampStep() {
  const int level = m_ramp.Step();
  if (level == BrightnessRamp::s_bottom) {
    m_view.DrawPattern(m_patternIndex);
    ++m_patternIndex;
    if (m_slideshow) m_patternIndex %= kPatternCount;
    m_wait = 0;
  } else if (level == BrightnessRamp::s_top) {
    m_rampActive = false;
    if (!m_slideshow && m_patternIndex > kPatternCount) {
      m_questionShown = true;
      m_stats.Restart();
      m_wait = 0;
    }
  } else {
    m_wait = 0;
  }
}
