/*
 * Adds the LCD test's page text and jack handling to PatternApp. Init starts up with sound and, in
 * jack mode, records the jack state once. RenderText shows the channel, then either the jack
 * prompt or the question. After each iteration, CheckAndSetOutput lets JackOutput match the sounds
 * to the jack.
 */
#include "panel_app.h"

#include "question_page.h"

const char* const GraphicsApp::s_name = "LCD Test";

bool GraphicsApp::Init() {
  if (!StartUp(&m_audio)) return false;
  // The state is read once at start-up; each frame then compares against it.
  if (JackMode()) m_initialJackState = read_jack_state();
  return true;
}

// A joystick button confirms on press, not on release.
TestControl GraphicsApp::Classify(const SDL_Event& event) { return test_control(event, SDL_JOYBUTTONDOWN); }

void GraphicsApp::RenderText() {
  const uint64_t now = BeginPageText();
  page_channel(m_printer, m_audio.m_current.load());
  if (JackMode()) {
    // A change unlocks the pages. Until then, a nonzero start state asks to plug a device and a
    // zero one asks to remove it.
    if (read_jack_state() != m_initialJackState) {
      // For good: the question follows from the next frame on.
      m_pages.m_locked = false;
    } else if (m_initialJackState != 0) {
      m_printer.Print("Please plug a device into the audio jack and continue..\n");
    } else {
      m_printer.Print("Please remove a device from the audio jack and continue..\n");
    }
  } else {
    PageQuestion("Do you see a colored background on screen and hear some sound?\n");
  }
  EndPageText(now);
}

// Passes the negated slideshow flag, so slideshow mode gets no sound.
void GraphicsApp::CheckAndSetOutput() { m_jack.CheckAndSetOutput(m_audio, !m_pages.m_slideshow); }

int panel_main(int argc, char** argv) {
  GraphicsApp app;
  // Options are parsed before Init, so jack mode is already set when Init reads the jack.
  app.ParseOptions(argc, argv);
  if (!app.Init()) {
    app.ReportResult(false);
    return 1;
  }
  // A button released from the launcher's menu is no answer here.
  SDL_FlushEvent(SDL_JOYBUTTONUP);
  app.Run();
  return 0;
}
