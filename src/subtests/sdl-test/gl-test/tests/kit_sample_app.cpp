// Runs the sample application until a result: the start-up, result line and
// exit status every OpenGL test program shares.
#include "kit_sample_app.h"

int main() {
  KitSampleApp app;
  if (!app.Init()) {
    app.ReportResult(false);
    return 1;
  }
  app.m_audio.Start();
  while (!app.m_done) {
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, 50)) {
      do {
        app.HandleEvent(event);
      } while (!app.m_done && SDL_PollEvent(&event));
    }
    if (app.m_done) break;
    app.DrawQuestionPage();
    SDL_GL_SwapWindow(app.m_window);
  }
  return 0;
}
