/*
 * Fills in the picture-test frame: options, the kit start-up through graphics_app_start with this
 * app's GL parts, and the event loop that feeds PatternPages. PatternPages decides what is shown
 * and calls back DrawPattern or DrawQuestionPage. Both go through DrawPage, which adds the overlay
 * only for index kPatternCount and beyond.
 */
#include "pattern_app.h"

#include "patterns.h"
#include "question_page.h"

#include <unistd.h>

const SDL_Color PatternApp::s_color[5] = {kPageWhite, kPageWhite, kPageWhite, kPageWhite, kPageWhite};
const SDL_Color PatternApp::s_selected[2] = {kPageWhite, kSelectedGreen};

void PatternApp::ParseOptions(int argc, char** argv) {
  int option;
  // getopt consumes the arguments of -t and -x; unknown options are passed over.
  while ((option = getopt(argc, argv, "sjt:x:")) != -1) {
    if (option == 's') m_pages.m_slideshow = true;
    if (option == 'j') m_pages.m_locked = true;
  }
}

bool PatternApp::StartUp(AudioTest* audio) {
  GraphicsAppParts parts;
  parts.context = &m_context;
  parts.colorProgram = &m_colorProgram;
  parts.colorMvp = m_colorMvp;
  parts.blitter = &m_blitter;
  parts.printer = &m_printer;
  parts.audio = audio;
  return graphics_app_start(*this, parts);
}

void PatternApp::Run() {
  while (!m_done) {
    SDL_Event event;
    // An event or a timeout each lead to one iteration. On a timeout, Iterate gets a null event
    // and TestControl::None.
    const bool got = SDL_WaitEventTimeout(&event, m_pages.WaitTime()) == 1;
    if (got) OnEvent(event);
    m_pages.Iterate(got ? &event : nullptr, got ? Classify(event) : TestControl::None);
    AfterIteration();
  }
}

void PatternApp::DrawPattern(int index) { DrawPage(index); }

void PatternApp::DrawQuestionPage() { DrawPage(kPatternCount); }

void PatternApp::DrawPage(int index) {
  clear_grey();
  draw_color_bars(m_colorProgram, m_colorMvp, pattern_bars(index));
  if (index >= kPatternCount) DrawOverlay();
  m_blitter.Flush();
  SDL_GL_SwapWindow(m_window);
}

uint64_t PatternApp::BeginPageText() {
  const uint64_t now = monotonic_us();
  m_pages.m_stats.Measure(now);
  page_title(m_printer, PageColor(), GetName());
  m_pages.m_stats.Print(m_printer);
  return now;
}

void PatternApp::PageQuestion(const char* question) {
  m_printer.Print("%s", question);
  page_answers(m_printer, "\nSelect an option and push A button to confirm:\n", m_selection, PageColor(),
               s_selected[1], s_selected[0]);
}
