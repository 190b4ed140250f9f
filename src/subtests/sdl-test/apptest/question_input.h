// The operator's answer to a question page.
//
// A run reports one result. The launcher takes the last result line it reads,
// so a second line (Escape and a confirm handled in one batch of events)
// would overrule the first: once a result is reported, later result inputs
// are ignored.
#pragma once

#include <SDL.h>

#include "test_app.h"

// Reports `ok` unless a result has been reported already; true when it did.
bool report_once(TestApp& app, bool ok);

// Question pages that open with a guard time: for the first second after
// Arm, selection and confirm are ignored (Escape and quit are not), so that a
// key still held from the launcher's menu answers nothing.
class QuestionInput {
 public:
  static constexpr Uint32 s_guardMs = 1000;

  QuestionInput(TestApp& app, bool& selection) : m_app(app), m_selection(selection) {}

  // The guard time starts at `now` (SDL milliseconds).
  void Arm(Uint32 now) { m_start = now; }
  // True once more than the guard time has passed since Arm.
  bool Open(Uint32 now) const { return now - m_start > s_guardMs; }

  // One event at `now`: joypads plugged or unplugged go to the application's
  // bookkeeping; Escape or quit fail the test; while answering and past the
  // guard, Up, Down, hat and axis select and the X key or the release of
  // joystick button 3 confirms the selection.
  void Handle(const SDL_Event& event, Uint32 now);
  // Handles every event pending now, each at the time it is taken.
  void HandlePending();

  // False: the page asks nothing (unattended runs); only Escape or quit end it.
  bool m_answering = true;

 private:
  TestApp& m_app;
  bool& m_selection;
  Uint32 m_start = 0;
};
