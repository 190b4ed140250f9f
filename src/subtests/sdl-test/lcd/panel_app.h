// linekit_panel: the LCD and audio-jack test.
//
// Shows the colour bars, the grey ramp, white, black, red-green-blue and a
// last page, each faded in by the backlight ramp, while the wave files of the
// jack's state play left and right in turn; then asks whether the picture and
// the sound came through. With -j the operator first plugs or unplugs the
// audio jack, and the question comes once its state has changed.
#pragma once

#include <SDL.h>

#include "audio_test.h"
#include "jack_output.h"
#include "pattern_app.h"

class GraphicsApp : public PatternApp {
 public:
  static const char* const s_name;  // "LCD Test"

  GraphicsApp()
      : m_audio(AudioTest::s_audio_frequency, AudioTest::s_audio_channels, AudioTest::s_audio_duration) {}

  const char* GetName() override { return s_name; }
  void ReportResult(bool ok) override { WriteResult(ok); }

  // The kit's start-up with sound; in jack mode, the jack's state to change.
  bool Init();
  // The text of the last page and of the question page.
  void RenderText();
  // Follows the jack's state with the sounds (not started in slideshow mode).
  void CheckAndSetOutput();

  // Jack mode is the sequence's answer lock: the question waits for the jack.
  bool JackMode() const { return m_pages.m_locked; }

  int m_initialJackState = 0;
  JackOutput m_jack;
  AudioTest m_audio;

 protected:
  TestControl Classify(const SDL_Event& event) override;
  void AfterIteration() override { CheckAndSetOutput(); }
  void DrawOverlay() override { RenderText(); }
};

// The program: exit status 1 when the start-up fails, 0 after a result.
int panel_main(int argc, char** argv);
