// Text drawing for the test screens: formatted UTF-8 text through SDL2_ttf,
// optionally on a filled box, aligned in the screen rectangle and rotated by
// the screen orientation; rotated rectangles; the subtest character grid.
//
// Module state is process-wide and unlocked: call from one drawing thread.
#pragma once

#include <SDL.h>

#ifdef __cplusplus
extern "C" {
#endif

// Alignment flags of sdl_printf (OR-ed; 0 places the text at x, y).
#define SDL_PRINTF_ALIGN_RIGHT 0x02    // used only without SDL_PRINTF_ALIGN_HCENTER
#define SDL_PRINTF_ALIGN_BOTTOM 0x08   // used only without SDL_PRINTF_ALIGN_VCENTER
#define SDL_PRINTF_ALIGN_HCENTER 0x10
#define SDL_PRINTF_ALIGN_VCENTER 0x20

// Screen orientations (degrees / 90).
#define SDL_PRINTF_ROTATE_0 0
#define SDL_PRINTF_ROTATE_90 1
#define SDL_PRINTF_ROTATE_180 2
#define SDL_PRINTF_ROTATE_270 3

// Grid of sdl_printf_ext, in pixels.
#define SDL_PRINTF_COLUMN_PIXELS 18
#define SDL_PRINTF_ROW_PIXELS 38

// Longest formatted text (bytes, without the terminating NUL).
#define SDL_PRINTF_MAX_TEXT 1023

// Opaque font handle; callers hold the handle, never the font.
typedef struct sdl_printf_font sdl_printf_font;

// 1 on success; 0 when already initialised, screen is NULL or TTF_Init fails.
int sdl_printf_init(const SDL_Rect* screen);

// Opens "default.ttf" of the working directory, else
// "/usr/local/fonts/default.ttf", at `size` points. NULL on failure.
sdl_printf_font* sdl_printf_open(int size);

// Closes and frees an open handle; the last close ends the module
// (TTF_Quit) until the next sdl_printf_init. 1 when closed; 0 before
// initialisation and for NULL or a handle that is not open.
int sdl_printf_close(sdl_printf_font* handle);

// Pixel size of the formatted text. 1 on success, 0 otherwise.
int sdl_printf_sizeof(sdl_printf_font* handle, int* w, int* h, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Draws the formatted text at x, y (logical coordinates of the rotated
// screen) aligned by `flags`, on a box of `background` unless it is NULL.
// Always 0.
int sdl_printf(sdl_printf_font* handle, SDL_Renderer* renderer, const SDL_Color* background,
               const SDL_Color* color, int flags, int x, int y, const char* fmt, ...)
    __attribute__((format(printf, 8, 9)));

// Replaces the screen rectangle (only w and h count); NULL is ignored.
void sdl_printf_set_screen(const SDL_Rect* screen);

// Stores |orientation| & 3 and returns it.
int sdl_printf_set_orientation(int orientation);

// Both fill the rotated rectangle with the colour (no outline); the
// renderer's draw colour is kept. 1 on success, 0 otherwise.
int sdl_draw_rect(SDL_Renderer* renderer, const SDL_Rect* rect, const SDL_Color* color);
int sdl_fill_rect(SDL_Renderer* renderer, const SDL_Rect* rect, const SDL_Color* color);

// Draws `text` line by line on the grid: line i at
// x = column * 18 + (i + 1) * dx, y = row * 38 + dy + i * (38 + dy). The
// text is literal (no format). Returns the number of lines (newlines + 1),
// 0 for NULL text.
int sdl_printf_ext(sdl_printf_font* handle, SDL_Renderer* renderer, const SDL_Color* background,
                   const SDL_Color* color, int column, int row, int dx, int dy, const char* text);

#ifdef __cplusplus
}
#endif
