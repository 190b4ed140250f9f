/*
 * Creates the GL ES 2.0 context, builds the orientation matrix, wires the text blitter to the
 * glyph printer, and runs an application's optional start-up steps in a fixed order. print_yes_no
 * draws the question page's answers through the printer.
 */
#include "graphics_app.h"

#include "audio_test.h"
#include "gl_check.h"

#include <cmath>
#include <cstdio>

bool create_gl_context(SDL_Window* window, GLContext& context) {
  // These attributes only affect contexts created after them, so they must come before
  // SDL_GL_CreateContext.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  context.Reset(SDL_GL_CreateContext(window));
  if (!context) {
    std::fputs("ERROR: failed creating GL context\n", stderr);
    return false;
  }
  // Every swap waits for the display's vertical sync.
  SDL_GL_SetSwapInterval(1);
  return true;
}

void orientation_matrix(int width, int height, float mvp[16]) {
  // i % 5 == 0 picks 0, 5, 10 and 15, the diagonal.
  for (int i = 0; i < 16; ++i) mvp[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  if (width >= height) return;
  // Single precision on purpose: cos(-90 degrees) comes out near -4.37e-8.
  const float angle = static_cast<float>(-90.0 * M_PI / 180.0);
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  // s is -1 and c is near zero, so these entries give x' = c·x - s·y = y and y' = s·x + c·y = -x.
  mvp[0] = c;
  mvp[1] = s;
  mvp[4] = -s;
  mvp[5] = c;
}

bool setup_text(FontBlitterGL& blitter, GlyphPrinter& printer, SDL_Renderer* renderer, int width, int height) {
  const bool portrait = width < height;
  // A 720x1280 portrait screen gets a 1280x720 text space, and the matrix then turns that onto the
  // screen.
  blitter.m_screenWidth = portrait ? height : width;
  blitter.m_screenHeight = portrait ? width : height;
  orientation_matrix(width, height, blitter.m_mvp);
  return build_text(blitter, printer, renderer);
}

bool build_text(FontBlitterGL& blitter, GlyphPrinter& printer, SDL_Renderer* renderer) {
  if (!blitter.BuildProgram()) return false;
  // The printer needs the blitter before the atlas build, which uploads through it.
  printer.m_glyphBlitter = &blitter;
  return printer.BuildGlyphAtlas(renderer);
}

bool graphics_app_start(TestApp& app, const GraphicsAppParts& parts) {
  if (!app.OpenWindow()) return false;
  // The context comes first because every later GL step needs one current.
  if (parts.context != nullptr && !create_gl_context(app.m_window, *parts.context)) return false;
  if (parts.colorProgram != nullptr) {
    if (!build_color_program(*parts.colorProgram, parts.colorWithMvp)) return false;
    // The matrix is filled only when the program takes u_mvp.
    if (parts.colorWithMvp && parts.colorMvp != nullptr) orientation_matrix(app.m_width, app.m_height, parts.colorMvp);
  }
  if (parts.blitter != nullptr && parts.printer != nullptr &&
      !setup_text(*parts.blitter, *parts.printer, app.m_renderer, app.m_width, app.m_height)) {
    return false;
  }
  if (parts.audio != nullptr && !parts.audio->Init()) return false;
  return true;
}

void print_yes_no(GlyphPrinter& printer, bool yes, const SDL_Color& title, const SDL_Color& selected,
                  const SDL_Color& unselected) {
  static const char* const kMarker = "-> ";
  FontBlitter* blitter = printer.m_glyphBlitter;
  // True comes first, so Yes is printed above No. Each answer ends in a newline that brings the
  // pen back to the line start.
  for (bool answer : {true, false}) {
    const bool chosen = answer == yes;
    const SDL_Color& color = chosen ? selected : unselected;
    if (blitter != nullptr) blitter->SetColor(title.r, title.g, title.b);
    if (chosen) {
      printer.Print("%s", kMarker);
    } else {
      // Skipping the marker's width keeps the unselected answer aligned with the selected one.
      printer.Advance(kMarker);
    }
    if (blitter != nullptr) blitter->SetColor(color.r, color.g, color.b);
    printer.Print("%s", answer ? "Yes\n" : "No\n");
  }
}
