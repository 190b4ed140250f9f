// Plays the display-engine library in a test program: the "framebuffer" is a
// file holding its size as "<width>x<height>"; anything else fails the query.
// Included by one source file of the program, it replaces the platform's.
#pragma once

#include <unistd.h>

#include <cstdio>

extern "C" bool linux_fb_get_resolution(int fd, int* width, int* height) {
  char text[32] = {};
  if (pread(fd, text, sizeof text - 1, 0) <= 0) return false;
  int w = 0, h = 0;
  if (std::sscanf(text, "%dx%d", &w, &h) != 2) return false;
  *width = w;
  *height = h;
  return true;
}
