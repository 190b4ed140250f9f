/*
 * Routes question-page events: Fail reports at once, guard or not; selection and confirm need
 * answering and the guard past, and report_once keeps the first result.
 */
#include "question_input.h"

bool report_once(TestApp& app, bool ok) {
  // A second result is dropped.
  if (app.m_done) return false;
  app.ReportResult(ok);
  return true;
}

void QuestionInput::Handle(const SDL_Event& event, Uint32 now) {
  if (m_app.HandleControllerEvent(event)) return;
  const TestControl control = test_control(event, SDL_JOYBUTTONUP);
  if (control == TestControl::Fail) {
    report_once(m_app, false);
    return;
  }
  if (!m_answering || !Open(now)) return;
  if (control == TestControl::Confirm) {
    report_once(m_app, m_selection);
  } else {
    test_control_select(control, m_selection);
  }
}

void QuestionInput::HandlePending() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) Handle(event, SDL_GetTicks());
}
