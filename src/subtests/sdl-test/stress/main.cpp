// linekit_soak: the burn-in test. No options; runs until Escape or a quit
// request, which report "Result: Failed" (exit status 0). A start-up failure
// reports "Result: Failed" with exit status 1.
#include "stress_app.h"

#include <SDL.h>

#include <cstdio>

int main() {
  StressApp app;
  if (!app.Init()) {
    app.ReportResult(false);
    return 1;
  }

  SDL_Thread* status = SDL_CreateThread(SystemStatusThread, "SystemStatusThread", &app);
  if (status == nullptr) std::fprintf(stderr, "ERROR: failed creating status thread - %s\n", SDL_GetError());

  app.m_audio.ChangeOutput(StressApp::s_sound, StressApp::s_sound);
  app.m_audio.Start();

  SDL_FlushEvents(SDL_KEYDOWN, SDL_KEYUP);
  while (!app.m_done) app.Frame();

  app.StopSampling();
  if (status != nullptr) SDL_WaitThread(status, nullptr);
  return 0;
}
