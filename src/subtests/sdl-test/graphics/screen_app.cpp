/*
 * Runs the display and sound check. Init hands the app's own context, matrix-less colour program,
 * blitter, printer and audio to graphics_app_start, then derives the star's scales from the screen
 * size. screen_main arms the input guard, starts the sound, and rejects any option. It then drops
 * stale button releases and runs. Run alternates handling pending input with DrawFrame until a
 * result sets m_done.
 */
#include "screen_app.h"

#include "patterns.h"
#include "question_page.h"
#include "star.h"

#include <unistd.h>

#include <cstdio>

const char* const GraphicsApp::s_name = "Display Test";

bool GraphicsApp::Init() {
  GraphicsAppParts parts;
  parts.context = &m_context;
  parts.colorProgram = &m_colorProgram;
  // The colour program gets no matrix, which is why the star is only scaled and never turned.
  parts.colorWithMvp = false;
  parts.blitter = &m_blitter;
  parts.printer = &m_printer;
  parts.audio = &m_audio;
  if (!graphics_app_start(*this, parts)) return false;
  star_scales(m_width, m_height, &m_starXScale, &m_starYScale);
  return true;
}

void GraphicsApp::RenderText() {
  // One timestamp feeds both Measure and EndFrame, so both see the same frame.
  const uint64_t now = monotonic_us();
  m_stats.Measure(now);
  page_title(m_printer, kPageWhite, GetName());
  m_stats.Print(m_printer);
  page_channel(m_printer, m_audio.m_current.load());
  m_printer.Print("Do you see a colored star on screen\n and hear some sound?\n");
  page_answers(m_printer, "\nSelect an option and push A button\n to confirm:\n", m_selection, kPageWhite,
               kSelectedLime, kPageWhite);
  m_stats.EndFrame(now);
}

void GraphicsApp::DrawFrame() {
  clear_grey();
  RenderText();
  // Not turned on a portrait screen, only scaled: this colour program has no
  // matrix.
  draw_star(m_colorProgram, m_starXScale, m_starYScale);
  // The text that RenderText queued is drawn here, after the star, so it lies over it.
  m_blitter.Flush();
  SDL_GL_SwapWindow(m_window);
}

void GraphicsApp::Run() {
  while (!m_done) {
    m_input.HandlePending();
    DrawFrame();
  }
}

int screen_main(int argc, char** argv) {
  GraphicsApp app;
  if (!app.Init()) {
    app.ReportResult(false);
    return 1;
  }
  // Arming with the current ticks starts the guard time, during which answers are ignored.
  app.m_input.Arm(SDL_GetTicks());
  app.m_audio.Start();
  // getopt returns -1 only when there is no option, so any option, even an unknown one, prints the
  // usage and exits with status 1.
  if (getopt(argc, argv, "rh") != -1) {
    std::printf("\n\nUsage: linekit_screen\n\n\nOptions:\n-h\t\tthis help.\n");
    return 1;
  }
  // A button released from the launcher's menu is no answer here.
  SDL_FlushEvent(SDL_JOYBUTTONUP);
  app.Run();
  return 0;
}
