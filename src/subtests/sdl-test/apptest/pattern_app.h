// The application frame of the panel and image tests: the kit's OpenGL ES
// start-up, the picture sequence and its main loop. A program adds what it
// draws over the last page and the question page, how it reads its confirm
// input, and its own steps around the loop.
#pragma once

#include <SDL.h>

#include "graphics_app.h"
#include "pattern_pages.h"

class AudioTest;

class PatternApp : public TestApp, protected PatternPages::View {
 public:
  // Text colours by pattern index (modulo 5), and of the answers.
  static const SDL_Color s_color[5];
  static const SDL_Color s_selected[2];  // unselected, selected

  PatternApp() = default;

  // Options "sjt:x:": -s slideshow, -j the question page's answer lock; -t
  // and -x are taken and ignored.
  void ParseOptions(int argc, char** argv);

  // The kit's start-up: window, own GL context, colour program with its
  // matrix, text and, when given, the sound. False after the failing step's
  // message.
  bool StartUp(AudioTest* audio);
  // The main loop: waits for an event as long as the sequence says, hands it
  // on, and ends in the iteration that reports the result.
  void Run();

  // Members in the order of the kit's applications: the GL objects are
  // deleted while the context still exists.
  GLContext m_context;
  ShaderProgram m_colorProgram;
  FontBlitterGL m_blitter;
  GlyphPrinter m_printer{&m_blitter};
  bool m_selection = false;
  PatternPages m_pages{*this, *this, m_selection};
  float m_colorMvp[16] = {};

 protected:
  ~PatternApp() = default;

  // What an event means to the operator controls of this program.
  virtual TestControl Classify(const SDL_Event& event) = 0;
  // Sees every event before it is handled.
  virtual void OnEvent(const SDL_Event&) {}
  // Runs at the end of every iteration.
  virtual void AfterIteration() {}
  // Drawn over black on the last page and on the question page.
  virtual void DrawOverlay() = 0;

  void DrawPattern(int index) override;
  void DrawQuestionPage() override;

  // The page text up to the program's lines: frame measured, pen to the
  // start, the title, the statistics line. Returns the time that
  // EndPageText takes.
  uint64_t BeginPageText();
  // `question`, then the prompt and the answers.
  void PageQuestion(const char* question);
  void EndPageText(uint64_t now) { m_pages.m_stats.EndPage(now); }
  const SDL_Color& PageColor() const { return s_color[m_pages.m_patternIndex % 5]; }

 private:
  // The bars of `index`, the overlay from the last page on, the text, the swap.
  void DrawPage(int index);
};
