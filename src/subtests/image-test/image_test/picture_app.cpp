/*
 * Runs the HDMI image test on the PatternApp kit. Init starts up and computes the star's scales
 * from the window size. DrawOverlay draws the star and then the question text. picture_main parses
 * options, starts up, sets up input, runs the app and then tears input down. Joypad button
 * releases are judged by the key the input module converts them to; everything else goes to the
 * common test_control.
 */
#include "picture_app.h"

#include "star.h"
#include "wq_input.h"

#include <cstdio>

const char* const GraphicsApp::s_name = "HDMI Image Test";

bool GraphicsApp::Init() {
  if (!StartUp(nullptr)) return false;
  // Computed once after start-up from m_width and m_height, then reused by every RenderGraphics
  // call.
  star_scales(m_width, m_height, &m_starXScale, &m_starYScale);
  return true;
}

void GraphicsApp::RenderText() {
  const uint64_t now = BeginPageText();
  PageQuestion("Do you see a colored background on screen ?\n");
  EndPageText(now);
}

void GraphicsApp::RenderGraphics() { draw_star(m_colorProgram, m_starXScale, m_starYScale); }

TestControl GraphicsApp::Classify(const SDL_Event& event) { return picture_control(event); }

void GraphicsApp::OnEvent(const SDL_Event& event) {
  // Prints the event type and jbutton.button as four hex digits for every event, whatever its
  // kind.
  std::printf("e.type=%04x e.jbutton.button=%04x\n", static_cast<unsigned>(event.type),
              static_cast<unsigned>(event.jbutton.button));
}

void GraphicsApp::DrawOverlay() {
  // The text is drawn at the flush, over the star.
  RenderGraphics();
  RenderText();
}

TestControl picture_control(const SDL_Event& event) {
  if (event.type == SDL_JOYBUTTONUP) {
    // A release that converts to any other key gives None here; it never reaches test_control.
    return convert_to_key(&event) == SDLK_RETURN ? TestControl::Confirm : TestControl::None;
  }
  return test_control(event, 0);
}

int picture_main(int argc, char** argv) {
  GraphicsApp app;
  app.ParseOptions(argc, argv);
  if (!app.Init()) {
    app.ReportResult(false);
    return 1;
  }
  // Input is set up only after Init succeeds, so a failed start-up returns 1 without touching it.
  input_init();
  // A button pressed in the launcher's menu is no answer here.
  SDL_FlushEvent(SDL_JOYBUTTONDOWN);
  app.Run();
  input_destroy();
  return 0;
}
