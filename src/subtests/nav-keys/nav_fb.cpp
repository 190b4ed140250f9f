/*
 * Draws pixels, bit images, 8x16 text, lines and rectangles on the 1-bit panel framebuffer. Every
 * drawing call ends in fb_set_pixel, the one place that checks bounds against both the 64 rows and
 * the mapping length, so pixels off the panel are dropped without error. Text goes from fb_glyph
 * to a row image built by fb_draw_char, then through fb_blit_bits.
 */
#include "nav_fb.h"

#include <math.h>
#include <stdlib.h>

int fb_set_pixel(int x, int y, int on, const nav_fb* fb) {
  if (fb == nullptr || fb->data == nullptr || x < 0 || y < 0) return -1;
  // Computed in long long so that a large y cannot overflow before the bounds check below.
  const long long index = x + static_cast<long long>(NAV_FB_WIDTH) * y;
  const long long byte = index / 8;
  if (index >= NAV_FB_PIXELS || static_cast<unsigned long long>(byte) >= fb->length) return -1;
  const uint8_t bit = static_cast<uint8_t>(1u << (x % 8));
  if (on) {
    fb->data[byte] |= bit;
  } else {
    fb->data[byte] &= static_cast<uint8_t>(~bit);
  }
  return 0;
}

void fb_blit_bits(int x0, int y0, int x1, int y1, const uint8_t* bits, const nav_fb* fb) {
  const int width = x1 - x0;
  const int height = y1 - y0;
  if (bits == nullptr || width <= 0 || height <= 0) return;
  const int stride = (width + 7) / 8;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      const int on = (bits[row * stride + col / 8] >> (col % 8)) & 1;
      fb_set_pixel(x0 + col, y0 + row, on, fb);
    }
  }
}

const uint8_t* fb_glyph(int c) {
  if (c < 32 || c > 126) c = ' ';
  return g_font_8x16[c - 32];
}

void fb_draw_char(int x, int y, int c, const nav_fb* fb) {
  const uint8_t* glyph = fb_glyph(c);
  uint8_t image[16] = {0};  // one byte per row
  for (int row = 0; row < 16; ++row) {
    // Rows 0-7 read bytes 0-7 and rows 8-15 read bytes 8-15; row 10, for example, is bit 2 of
    // bytes 8-15.
    const uint8_t* page = glyph + (row / 8) * 8;
    for (int col = 0; col < 8; ++col) {
      if ((page[col] >> (row % 8)) & 1) image[row] |= static_cast<uint8_t>(1u << col);
    }
  }
  fb_blit_bits(x, y, x + 8, y + 16, image, fb);
}

void fb_draw_string(int x, int y, const char* text, const nav_fb* fb) {
  if (text == nullptr) return;
  for (const char* p = text; *p != '\0'; ++p) {
    // Checked before each character is drawn: from x = 112, characters land at 112 and 120, and
    // the third wraps to x = 0, 16 pixels lower.
    if (x > 120) {
      x = 0;
      y += 16;
    }
    fb_draw_char(x, y, static_cast<unsigned char>(*p), fb);
    x += 8;
  }
}

void fb_draw_string_centered(int y, const char* text, int length, const nav_fb* fb) {
  // A 5-character label starts at x = 44, and text longer than 16 characters starts left of the
  // panel.
  fb_draw_string((16 - length) * 4, y, text, fb);
}

void fb_draw_line(int x0, int y0, int x1, int y1, int on, const nav_fb* fb) {
  const int dx = x1 - x0;
  const int dy = y1 - y0;
  const int steps = abs(dx) > abs(dy) ? abs(dx) : abs(dy);
  if (steps == 0) return;
  const double x_step = static_cast<double>(dx) / steps;
  const double y_step = static_cast<double>(dy) / steps;
  double x = x0 + 0.5;
  // The half-pixel offset, together with floor, rounds each point: (2,0) to (4,4) takes 4 steps of
  // 0.5 in x, giving x 2, 3, 3, 4 and y 0 to 3.
  double y = y0 + 0.5;
  for (int i = 0; i < steps; ++i) {
    fb_set_pixel(static_cast<int>(floor(x)), static_cast<int>(floor(y)), on, fb);
    x += x_step;
    y += y_step;
  }
}

// Each side stops before its end point, so the corner (x1, y1) stays unset.
void fb_draw_rect(int x0, int y0, int x1, int y1, const nav_fb* fb) {
  fb_draw_line(x0, y0, x1, y0, 1, fb);
  fb_draw_line(x0, y1, x1, y1, 1, fb);
  fb_draw_line(x0, y0, x0, y1, 1, fb);
  fb_draw_line(x1, y0, x1, y1, 1, fb);
}
