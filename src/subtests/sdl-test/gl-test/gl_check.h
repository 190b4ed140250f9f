// The error test that follows every OpenGL ES call of the test programs.
//
// A failing call is written on standard error with its source line and file,
// and the program goes on: a test picture with a glitch still lets the
// operator judge the panel, a crash does not.
#pragma once

#include <GLES2/gl2.h>

#ifdef __FILE_NAME__
#define GL_CHECK_FILE __FILE_NAME__
#else
#define GL_CHECK_FILE __FILE__
#endif

// Runs one GL call, then tests glGetError.
#define GL_CHECK(call)                          \
  do {                                          \
    call;                                       \
    gl_check_error(__LINE__, GL_CHECK_FILE);    \
  } while (0)

// Reads glGetError once; a non-zero code writes
// "ERROR: gl operation failed (glerr:0x%08x line:%d file:%s)".
// Returns the code.
GLenum gl_check_error(int line, const char* file);

// True when a GL context is current on this thread: teardown after a start-up
// that never got a context must not issue GL calls.
bool gl_has_context();
