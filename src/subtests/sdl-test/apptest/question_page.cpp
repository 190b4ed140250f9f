/*
 * Draws the shared parts of the question pages: page_start places the pen and text colour,
 * page_title and page_channel add header lines, and page_answers prints the prompt and the yes/no
 * choice.
 */
#include "question_page.h"

#include "graphics_app.h"

namespace {

constexpr int kPenX = 60;
constexpr int kPenY = 40;

}  // namespace

void page_start(GlyphPrinter& printer, const SDL_Color& color) {
  printer.SetPen(kPenX, kPenY);
  // Without a blitter only the pen moves.
  if (printer.m_glyphBlitter != nullptr) printer.m_glyphBlitter->SetColor(color.r, color.g, color.b);
}

void page_title(GlyphPrinter& printer, const SDL_Color& color, const char* title) {
  page_start(printer, color);
  // Through "%s": a title is text, never a format.
  if (title != nullptr) printer.Print("%s", title);
  printer.Print("\n\n");
}

void page_channel(GlyphPrinter& printer, int channel) {
  if (channel == 0 || channel == 1) {
    // Other values, e.g. 2, print as a number: "Channel: 2".
    printer.Print("Channel: %s\n\n", channel == 0 ? "left" : "right");
  } else {
    printer.Print("Channel: %d\n\n", channel);
  }
}

void page_answers(GlyphPrinter& printer, const char* prompt, bool yes, const SDL_Color& title,
                  const SDL_Color& selected, const SDL_Color& unselected) {
  printer.Print("%s", prompt);
  print_yes_no(printer, yes, title, selected, unselected);
}
