// A small application class built the way the OpenGL test programs build
// theirs: colour program with matrix, glyph text, tones, the question page.
#pragma once

#include "audio_test.h"
#include "gl_check.h"
#include "graphics_app.h"

#include <SDL.h>

class KitSampleApp : public TestApp {
 public:
  KitSampleApp()
      : m_audio(AudioTest::s_audio_frequency, AudioTest::s_audio_channels, AudioTest::s_audio_duration) {}

  const char* GetName() override { return "Kit Sample"; }
  void ReportResult(bool ok) override { WriteResult(ok); }

  bool Init() {
    GraphicsAppParts parts;
    parts.context = &m_context;
    parts.colorProgram = &m_colorProgram;
    parts.colorMvp = m_colorMvp;
    parts.blitter = &m_blitter;
    parts.printer = &m_printer;
    parts.audio = &m_audio;
    return graphics_app_start(*this, parts);
  }

  // Handles one event by the common controls; confirm on button press.
  void HandleEvent(const SDL_Event& event) {
    if (HandleControllerEvent(event)) return;
    const TestControl control = test_control(event, SDL_JOYBUTTONDOWN);
    if (control == TestControl::Fail) {
      ReportResult(false);
    } else if (control == TestControl::Confirm) {
      ReportResult(m_selection);
    } else {
      test_control_select(control, m_selection);
    }
  }

  // The question page, without the buffer swap.
  void DrawQuestionPage() {
    static const SDL_Color white = {255, 255, 255, 255};
    static const SDL_Color green = {0, 255, 0, 255};
    GL_CHECK(glClearColor(0.0f, 0.0f, 0.0f, 1.0f));
    GL_CHECK(glClear(GL_COLOR_BUFFER_BIT));
    m_printer.SetPen(60, 40);
    m_blitter.SetColor(white.r, white.g, white.b);
    m_printer.Print("%s\n\n", GetName());
    const int channel = m_audio.m_current;
    m_printer.Print("Channel: %s\n\n", channel == 0 ? "left" : "right");
    m_printer.Print("Is this a question?\n");
    print_yes_no(m_printer, m_selection, white, green, white);
    m_blitter.Flush();
  }

  GLContext m_context;
  ShaderProgram m_colorProgram;
  FontBlitterGL m_blitter;
  GlyphPrinter m_printer{&m_blitter};
  bool m_selection = false;
  AudioTest m_audio;
  float m_colorMvp[16] = {};
};
