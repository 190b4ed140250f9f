// linekit_picture: the HDMI image test.
//
// The picture sequence of the LCD test under the same backlight ramp, with a
// rotating star over the last page and the question page; no sound. Joypads
// answer through the core's input module: the button it maps to the confirm
// key confirms on release.
#pragma once

#include <SDL.h>

#include "pattern_app.h"

class GraphicsApp : public PatternApp {
 public:
  static const char* const s_name;  // "HDMI Image Test"

  const char* GetName() override { return s_name; }
  void ReportResult(bool ok) override { WriteResult(ok); }

  // The kit's start-up without sound, then the star's aspect correction.
  bool Init();
  void RenderText();
  // The star.
  void RenderGraphics();

  float m_starXScale = 0;
  float m_starYScale = 0;

 protected:
  TestControl Classify(const SDL_Event& event) override;
  void OnEvent(const SDL_Event& event) override;
  void DrawOverlay() override;
};

// The operator controls of this program: the common ones, with a joypad
// confirming by the release of the button that the input module maps to the
// confirm key (13).
TestControl picture_control(const SDL_Event& event);

// The program: exit status 1 when the start-up fails, 0 after a result.
int picture_main(int argc, char** argv);
