// linekit_sound: the audio test.
//
// Plays the wave files of the audio jack's state channel by channel, shows
// which channel plays and asks whether the sound came through. Unattended
// (-s) it plays on, showing the time since start, until Escape or quit.
// It draws with the GL context of its SDL renderer and creates none itself.
#pragma once

#include <SDL.h>

#include "audio_test.h"
#include "graphics_app.h"
#include "jack_output.h"
#include "question_input.h"

#include <string>

class GraphicsApp : public TestApp {
 public:
  static const char* s_name;  // title, "Audio Test" unless -t names another
  static const char* s_tips;  // question, "Do you hear some sound?" unless -x

  GraphicsApp()
      : m_audio(AudioTest::s_audio_frequency, AudioTest::s_audio_channels, AudioTest::s_audio_duration),
        m_startTicks(SDL_GetTicks()) {}

  const char* GetName() override { return s_name; }
  void ReportResult(bool ok) override { WriteResult(ok); }

  // Options "st:x:": -s unattended, -t title, -x question. The texts are
  // kept in `texts` for as long as the program runs.
  void ParseOptions(int argc, char** argv, std::string texts[2]);
  // The kit's start-up on the renderer's context: text, then sound.
  bool Init();
  // The page text.
  void RenderText();
  // One frame: grey, the text, the swap.
  void DrawFrame();
  // Follows the jack's state with the sounds.
  void CheckAndSetOutput() { m_jack.CheckAndSetOutput(m_audio, true); }
  // Until a result: every pending event, a frame, the jack.
  void Run();

  FontBlitterGL m_blitter;
  GlyphPrinter m_printer{&m_blitter};
  AudioTest m_audio;
  bool m_selection = false;
  bool m_unattended = false;
  Uint32 m_startTicks;
  QuestionInput m_input{*this, m_selection};
  // Read every frame: a state file without a number is told once, not at
  // every frame.
  JackOutput m_jack{JackOutput::kOnChange};
};

// The program: exit status 1 when the start-up fails, 0 after a result.
int sound_main(int argc, char** argv);
