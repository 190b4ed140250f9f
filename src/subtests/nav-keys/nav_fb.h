// Drawing on the menu-key panel's 1-bit framebuffer: 128 pixels a row,
// pixel (x, y) is bit x mod 8 of byte (x + 128 y) / 8, bit 0 the leftmost.
// Text uses an 8x16 bitmap font stored in column pages.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define NAV_FB_WIDTH 128
#define NAV_FB_PIXELS 8192  // 64 rows

// The mapped framebuffer and its real length in bytes.
typedef struct nav_fb {
  uint8_t* data;
  size_t length;
} nav_fb;

// Characters 32 to 126, 16 bytes each: bytes 0-7 are columns 0-7 of rows
// 0-7, bytes 8-15 columns 0-7 of rows 8-15; bit r of a byte is row r of
// its page.
extern const uint8_t g_font_8x16[95][16];

// Sets (on != 0) or clears one pixel. -1 when x or y is negative or the
// pixel lies beyond 64 rows or beyond the mapping.
int fb_set_pixel(int x, int y, int on, const nav_fb* fb);
// Copies a row-major bit image of (x1 - x0) x (y1 - y0) pixels, each row
// starting on a byte, bit 0 leftmost, to (x0, y0); pixels outside are skipped.
void fb_blit_bits(int x0, int y0, int x1, int y1, const uint8_t* bits, const nav_fb* fb);
// The glyph of c; characters outside the font get the blank one.
const uint8_t* fb_glyph(int c);
void fb_draw_char(int x, int y, int c, const nav_fb* fb);
// Characters 8 pixels apart; one whose x would pass 120 goes to x = 0 of
// the line 16 pixels lower.
void fb_draw_string(int x, int y, const char* text, const nav_fb* fb);
// fb_draw_string at x = (16 - length) * 4.
void fb_draw_string_centered(int y, const char* text, int length, const nav_fb* fb);
// Digital differential line from the first point; the end point itself is
// not drawn.
void fb_draw_line(int x0, int y0, int x1, int y1, int on, const nav_fb* fb);
// Outline of four set lines: top, bottom, left, right.
void fb_draw_rect(int x0, int y0, int x1, int y1, const nav_fb* fb);
