// The full-screen Yes/No frame of the board tests.
//
// A program calls subtest_init, sets flags, optionally starts workers and
// calls subtest_loop. The loop shows the title, an elapsed-time clock, the
// status line, the program's own rows, the tips and the Yes/No choice, and
// ends when the operator confirms (or the program or a signal ends it).
// Every text drawn is echoed on standard error each time it is drawn; the
// answer becomes "Result: Success" / "Result: Failed" on standard error.
#pragma once

#include <SDL.h>

#include "sdl_printf.h"

#ifdef __cplusplus
extern "C" {
#endif

// SDL user events of this module (fixed numbers, not registered).
#define SUBTEST_EVENT_QUIT 0x8001
#define SUBTEST_EVENT_RESOLUTION 0x8003  // user.code = 720 or 1080

// Height for subtest_change_resolution: 1080 when display 0 has at least
// 1080 lines, else 720.
#define SUBTEST_RESOLUTION_AUTO 0

typedef struct subtest_desc subtest_desc;

extern SDL_Color color_normal;
extern SDL_Color color_selected;
extern SDL_Color color_background;

// Title and tips are copied; tips may be NULL. Items "Yes" (disabled) and
// "No", cursor on "No", cursor mode and event filter on, silent off, empty
// status. Returns &color_normal.
SDL_Color* subtest_init(const char* title, const char* tips, int translucent);

// Item 0 ("Yes") may be chosen; disabling also moves the cursor to "No".
void subtest_enable_item(int enabled);
// Escape ends the loop.
void subtest_enable_cancel(int enabled);
// Install the input module's event filter when the loop starts.
void subtest_enable_event_filter(int enabled);
// No result line.
void subtest_silent_mode(int enabled);
// Show the items and let the operator move and confirm.
void subtest_enable_cursor(int enabled);

// Any thread: keeps at most 63 bytes, up to the first line end.
void subtest_update_status(const char* text);

// (Re)creates the window with 720 or 1080 lines (SUBTEST_RESOLUTION_AUTO
// picks one from display 0). Before the loop runs the request is kept and
// posted once the loop is ready for events.
void subtest_change_resolution(int height);
// Height of display 0 while a window exists, else 0.
int subtest_get_resolution(void);

// Ends the loop with the current answer. Safe in a signal handler.
void update_loop(void);

void handle_confirm(subtest_desc* desc);
void handle_cancel(void);

// 0 when the loop ended on "Yes", -1 on "No" and on a start-up failure.
int subtest_loop(void);

// Hooks with do-nothing defaults; a program's own definition replaces them.
// Every event taken from the queue, first; the result is ignored.
int extern_process_event(const SDL_Event* event);
// Draws the program's rows from `row`; returns the number of rows used.
int subtest_draw_custom(sdl_printf_font* font, SDL_Renderer* renderer, const SDL_Color* background,
                        int column, int row, int column_pixels, int row_pixels);
// Every frame before anything else is drawn; renderer is NULL without a window.
void subtest_gpu_stress(SDL_Renderer* renderer);

#ifdef __cplusplus
}
#endif
