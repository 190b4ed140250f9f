// Compiled only to show that every header of this folder reaches the kit.
#include "font_blitter.h"
#include "font_blitter_gl.h"
#include "gl_check.h"
#include "glyph_printer.h"
#include "graphics_app.h"
#include "shader_program.h"
#include "test_app.h"
