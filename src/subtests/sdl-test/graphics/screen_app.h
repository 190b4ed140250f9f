// linekit_screen: the short display and sound check.
//
// From the first frame: the rotating star on grey under the question page,
// the kit's tones left and right in turn, and the question whether both came
// through. For the first second the answer inputs are ignored.
#pragma once

#include <SDL.h>

#include "audio_test.h"
#include "frame_stats.h"
#include "graphics_app.h"
#include "question_input.h"

class GraphicsApp : public TestApp {
 public:
  static const char* const s_name;  // "Display Test"

  GraphicsApp()
      : m_audio(AudioTest::s_audio_frequency, AudioTest::s_audio_channels, AudioTest::s_audio_duration) {}

  const char* GetName() override { return s_name; }
  void ReportResult(bool ok) override { WriteResult(ok); }

  // The kit's start-up: own context, colour program without matrix, text,
  // sound; then the star's aspect correction.
  bool Init();
  // The page text over the star.
  void RenderText();
  // One frame: grey, the text, the star, the swap.
  void DrawFrame();
  // Until a result: every pending event, then a frame.
  void Run();

  GLContext m_context;
  ShaderProgram m_colorProgram;
  FontBlitterGL m_blitter;
  GlyphPrinter m_printer{&m_blitter};
  bool m_selection = false;
  FrameStats m_stats;
  float m_starXScale = 0;
  float m_starYScale = 0;
  QuestionInput m_input{*this, m_selection};
  AudioTest m_audio;
};

// The program: exit status 1 when the start-up fails or an option is given,
// 0 after a result.
int screen_main(int argc, char** argv);
