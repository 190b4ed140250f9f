/*
 * Backs the GL_CHECK macro by reporting a pending glGetError code, and asks SDL whether a GL
 * context is current.
 */
#include "gl_check.h"

#include <SDL.h>

#include <cstdio>

GLenum gl_check_error(int line, const char* file) {
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    std::fprintf(stderr, "ERROR: gl operation failed (glerr:0x%08x line:%d file:%s)\n",
                 static_cast<unsigned>(error), line, file);
  }
  return error;
}

bool gl_has_context() { return SDL_GL_GetCurrentContext() != nullptr; }
