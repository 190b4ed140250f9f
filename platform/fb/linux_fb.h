// Framebuffer size, as the board's display-engine library offers it.
#pragma once

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

// Reads the visible resolution of the framebuffer open on `fd` into `width`
// and `height`. Returns false (and leaves both untouched) when `fd` is not a
// framebuffer or the query fails.
bool linux_fb_get_resolution(int fd, int* width, int* height);

#ifdef __cplusplus
}
#endif
