// Test support: the picture sequence driven by scripts and events, with a
// view that records what it draws.
#pragma once

#include "pattern_pages.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

struct SequenceApp : public TestApp {
  const char* GetName() override { return "Sequence"; }
  void ReportResult(bool ok) override { WriteResult(ok); }
};

// Pictures in the order drawn ("p0 p1 ... Q "); the question page, drawn
// every iteration, once per run of drawings.
struct RecordingView : public PatternPages::View {
  void DrawPattern(int index) override { pages += "p" + std::to_string(index) + " "; }
  void DrawQuestionPage() override {
    if (pages.size() < 2 || pages.compare(pages.size() - 2, 2, "Q ") != 0) pages += "Q ";
  }
  std::string pages;
};

inline SDL_Event key_down(SDL_Scancode scancode, SDL_Keycode sym) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = scancode;
  e.key.keysym.sym = sym;
  return e;
}

inline TestControl panel_control(const SDL_Event& event) { return test_control(event, SDL_JOYBUTTONDOWN); }

// A sequence without the ramp's pause, fed by a script of operator inputs:
//   .  iterations without an event until nothing more happens by itself
//   c  the X key (confirm)     u / d  Up / Down     a  stick up (axis 1)
//   e  Escape                  q  quit
// or by real events, which the program's own `classify` reads.
class Sequence {
 public:
  using Classify = TestControl (*)(const SDL_Event&);

  Sequence(bool slideshow, bool locked, Classify classify = panel_control) : classify_(classify) {
    pages_.m_slideshow = slideshow;
    pages_.m_locked = locked;
    pages_.m_ramp.m_pauseUs = 0;
  }

  void Play(const std::string& script) {
    for (char step : script) {
      if (step == '.') {
        Settle();
        continue;
      }
      SDL_Event e{};
      switch (step) {
        case 'c': e = key_down(SDL_SCANCODE_X, SDLK_x); break;
        case 'u': e = key_down(SDL_SCANCODE_UP, SDLK_UP); break;
        case 'd': e = key_down(SDL_SCANCODE_DOWN, SDLK_DOWN); break;
        case 'e': e = key_down(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE); break;
        case 'q': e.type = SDL_QUIT; break;
        case 'a':
          e.type = SDL_JOYAXISMOTION;
          e.jaxis.axis = 1;
          e.jaxis.value = -30000;
          break;
        default: FAIL() << "unknown step " << step;
      }
      Feed(e);
    }
  }

  // One iteration with `event`.
  void Feed(const SDL_Event& event) { pages_.Iterate(&event, classify_(event)); }

  // Iterates until the ramp rests (the loop then waits 50 ms for events) or
  // the question page has been drawn.
  void Settle() {
    for (int i = 0; i < 1000; ++i) {
      pages_.Iterate(nullptr, TestControl::None);
      if (pages_.WaitTime() == PatternPages::s_idleWaitMs || pages_.m_questionShown) return;
    }
    FAIL() << "the sequence did not settle";
  }

  Classify classify_;
  SequenceApp app_;
  RecordingView view_;
  bool selection_ = false;
  PatternPages pages_{app_, view_, selection_};
};
