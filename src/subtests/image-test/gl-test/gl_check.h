// The kit has one source; this is where the HDMI image test finds it.
#pragma once
#include "../../sdl-test/gl-test/gl_check.h"
