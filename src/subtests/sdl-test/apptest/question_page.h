// Layout of the question pages: the pen starts at (60, 40) every frame, the
// title first, then the program's lines, the answers last.
#pragma once

#include <SDL.h>

class GlyphPrinter;

// The answer colours of the panel and image tests, and of the display and
// audio tests.
constexpr SDL_Color kPageWhite = {255, 255, 255, 255};
constexpr SDL_Color kSelectedGreen = {0, 255, 0, 255};
constexpr SDL_Color kSelectedLime = {128, 255, 0, 255};

// Pen and line start to (60, 40), text colour `color`.
void page_start(GlyphPrinter& printer, const SDL_Color& color);

// page_start, then the title (none when null) and a blank line.
void page_title(GlyphPrinter& printer, const SDL_Color& color, const char* title);

// "Channel: left" or "Channel: right" for sound 0 or 1, the number for any
// other value; a blank line after.
void page_channel(GlyphPrinter& printer, int channel);

// `prompt`, then the answers: "Yes" above "No", the marker "-> " only before
// the selected one, which is drawn in `selected` and the other in
// `unselected`; the marker in `title`.
void page_answers(GlyphPrinter& printer, const char* prompt, bool yes, const SDL_Color& title,
                  const SDL_Color& selected, const SDL_Color& unselected);
