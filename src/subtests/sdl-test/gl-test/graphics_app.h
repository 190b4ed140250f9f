// The OpenGL ES start-up of the test programs' application classes, and the
// pieces of it that programs with a start-up of their own reuse.
#pragma once

#include "font_blitter_gl.h"
#include "gl_check.h"
#include "glyph_printer.h"
#include "shader_program.h"
#include "test_app.h"

#include <SDL.h>

class AudioTest;

// Owns an SDL OpenGL context. Declared before the GL objects of an
// application class, it outlives them, so that they are deleted while the
// context still exists.
class GLContext {
 public:
  GLContext() = default;
  ~GLContext() { Reset(); }
  GLContext(const GLContext&) = delete;
  GLContext& operator=(const GLContext&) = delete;

  void Reset(SDL_GLContext context = nullptr) {
    if (m_context != nullptr) SDL_GL_DeleteContext(m_context);
    m_context = context;
  }
  SDL_GLContext get() const { return m_context; }
  explicit operator bool() const { return m_context != nullptr; }

 private:
  SDL_GLContext m_context = nullptr;
};

// GL ES 2.0 attributes (double buffer, 24-bit depth), a context on `window`
// made current, swap interval 1. False after "ERROR: failed creating GL
// context".
bool create_gl_context(SDL_Window* window, GLContext& context);

// The drawing matrix for a screen of `width` x `height`: identity in
// landscape (a square counts as landscape); in portrait a turn by -90 degrees
// about z, so that clip-space (x, y) goes to (y, -x). Column by column.
void orientation_matrix(int width, int height, float mvp[16]);

// Text set-up: text space of the screen in landscape (width and height
// swapped in portrait), its matrix, the text program, the glyph atlas.
bool setup_text(FontBlitterGL& blitter, GlyphPrinter& printer, SDL_Renderer* renderer, int width, int height);

// The text program and the glyph atlas, for a blitter whose text space and
// matrix are set already.
bool build_text(FontBlitterGL& blitter, GlyphPrinter& printer, SDL_Renderer* renderer);

// The steps of an application class's start-up after the window; a null
// member leaves its step out.
struct GraphicsAppParts {
  GLContext* context = nullptr;           // own GL ES context
  ShaderProgram* colorProgram = nullptr;  // colour program
  bool colorWithMvp = true;               // colour sources with "u_mvp"
  float* colorMvp = nullptr;              // 16 floats, when the program has "u_mvp"
  FontBlitterGL* blitter = nullptr;       // text, with `printer`
  GlyphPrinter* printer = nullptr;
  AudioTest* audio = nullptr;             // sound
};

// TestApp::OpenWindow, then the steps named in `parts`, in the order context,
// colour program, colour matrix, text, sound. False at the first failure,
// after its message.
bool graphics_app_start(TestApp& app, const GraphicsAppParts& parts);

// The question page's answers: the marker "-> " (drawn only before the
// selected answer, its room kept before the other) in `title`, then "Yes\n"
// and "No\n", the selected one in `selected` and the other in `unselected`.
void print_yes_no(GlyphPrinter& printer, bool yes, const SDL_Color& title, const SDL_Color& selected,
                  const SDL_Color& unselected);
