/*
 * Draws formatted UTF-8 text and filled rectangles through SDL_ttf and an SDL renderer on a screen
 * that may be turned in quarter steps. One process-wide Module holds the initialised flag, the
 * screen size, whether it is landscape, the orientation and the set of open font handles.
 * sdl_printf_init comes first; sdl_printf_open hands out handles that the text calls look up in
 * that set, and closing the last handle calls TTF_Quit and returns the module to its uninitialised
 * state. Logical coordinates go through effective_rotation and map_box to screen boxes, and
 * draw_text aligns, backs and rotates each rendered texture.
 */
#include "sdl_printf.h"

#include <SDL_ttf.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "board_root.h"

// Behind the opaque handle; allocated with malloc in sdl_printf_open and released with free in
// sdl_printf_close.
struct sdl_printf_font {
  TTF_Font* font;
};

namespace {

// Relative, so it is looked up in the working directory, before the board font.
constexpr char kLocalFont[] = "default.ttf";
// Passed through board_path before the access check.
constexpr char kBoardFont[] = "/usr/local/fonts/default.ttf";
// One byte more than SDL_PRINTF_MAX_TEXT for the NUL; vsnprintf cuts longer text to 1023 bytes.
constexpr size_t kTextBuffer = SDL_PRINTF_MAX_TEXT + 1;

struct Module {
  bool initialised = false;
  SDL_Rect screen = {0, 0, 0, 0};
  bool landscape = false;
  // 0 to 3 as stored by sdl_printf_set_orientation; not reset when the module ends.
  int orientation = 0;
  // Handles opened and not yet closed: closing anything else is a no-op,
  // so a double close can neither free twice nor end the module early.
  std::set<sdl_printf_font*> open_handles;
};

// Constructed on first use and shared by every call, without a lock.
Module& module() {
  static Module m;
  return m;
}

void store_screen(const SDL_Rect* screen) {
  module().screen = *screen;
  module().landscape = screen->w > screen->h;  // a square screen counts as portrait
}

// The rotation actually applied: portrait screens are turned by 90 degrees.
int effective_rotation() {
  const Module& m = module();
  return m.landscape ? m.orientation : (m.orientation ^ 1);
}

// Screen box covered by a w x h area placed at logical x, y.
SDL_Rect map_box(int rotation, int x, int y, int w, int h) {
  const int W = module().screen.w;
  const int H = module().screen.h;
  switch (rotation) {
    case 1: return {W - y - h, x, h, w};
    case 2: return {W - x - w, H - y - h, w, h};
    case 3: return {y, H - x - w, h, w};
    default: return {x, y, w, h};
  }
}

// Saves and restores the draw colour around the fill so the caller's renderer state is unchanged;
// the result is whether SDL_RenderFillRect succeeded.
bool fill_keeping_draw_color(SDL_Renderer* renderer, const SDL_Rect& box, const SDL_Color& color) {
  Uint8 r, g, b, a;
  SDL_GetRenderDrawColor(renderer, &r, &g, &b, &a);
  SDL_SetRenderDrawColor(renderer, color.r, color.g, color.b, color.a);
  bool ok = SDL_RenderFillRect(renderer, &box) == 0;
  SDL_SetRenderDrawColor(renderer, r, g, b, a);
  return ok;
}

// Only handles still in open_handles are dereferenced, so a closed and freed handle is never read.
TTF_Font* font_of(sdl_printf_font* handle) {
  if (handle == nullptr || module().open_handles.count(handle) == 0) return nullptr;
  return handle->font;
}

void draw_text(sdl_printf_font* handle, SDL_Renderer* renderer, const SDL_Color* background,
               const SDL_Color* color, int flags, int x, int y, const char* text) {
  TTF_Font* font = font_of(handle);
  if (font == nullptr) return;
  SDL_Surface* surface = TTF_RenderUTF8_Blended(font, text, *color);
  if (surface == nullptr) return;  // empty text draws nothing
  SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
  // Size is taken before the surface is freed; the texture keeps the pixels.
  const int tw = surface->w;
  const int th = surface->h;
  SDL_FreeSurface(surface);
  if (texture == nullptr) return;

  const int rotation = effective_rotation();
  const bool turned = rotation == 1 || rotation == 3;
  // The logical area is the screen as turned: for rotations 1 and 3 its width is the screen
  // height, so alignment works on the rotated width.
  const int lw = turned ? module().screen.h : module().screen.w;
  const int lh = turned ? module().screen.w : module().screen.h;
  // x acts as an offset: on a 1280-wide area with tw 100, x 0 centres at 590 and x 1 gives (1 +
  // 1180) / 2 = 590; right alignment with x -4 gives 1176. Centring takes precedence over right or
  // bottom.
  if (flags & SDL_PRINTF_ALIGN_HCENTER) x = (x + lw - tw) / 2;
  else if (flags & SDL_PRINTF_ALIGN_RIGHT) x = x + lw - tw;
  if (flags & SDL_PRINTF_ALIGN_VCENTER) y = (y + lh - th) / 2;
  else if (flags & SDL_PRINTF_ALIGN_BOTTOM) y = y + lh - th;

  // The background uses the same map_box as sdl_fill_rect, so the box and the rotated text share
  // one rectangle.
  if (background != nullptr) fill_keeping_draw_color(renderer, map_box(rotation, x, y, tw, th), *background);

  if (rotation == 0) {
    SDL_Rect dst = {x, y, tw, th};
    SDL_RenderCopy(renderer, texture, nullptr, &dst);
  } else {
    // Turned about the destination's top-left corner so that the text
    // covers exactly the box drawn above.
    const int W = module().screen.w;
    const int H = module().screen.h;
    SDL_Rect dst;
    double angle;
    switch (rotation) {
      // Turning 90 degrees clockwise about the corner (W - y, x) lays the texture over x from W -
      // y - th to W - y and y from x to x + tw, the box map_box gives for rotation 1; cases 2 and
      // 3 follow the same way.
      case 1: dst = {W - y, x, tw, th}; angle = 90; break;
      case 2: dst = {W - x, H - y, tw, th}; angle = 180; break;
      default: dst = {y, H - x, tw, th}; angle = -90; break;
    }
    const SDL_Point centre = {0, 0};
    SDL_RenderCopyEx(renderer, texture, nullptr, &dst, angle, &centre, SDL_FLIP_NONE);
  }
  // A texture is created and destroyed on every draw.
  SDL_DestroyTexture(texture);
}

}  // namespace

extern "C" int sdl_printf_init(const SDL_Rect* screen) {
  Module& m = module();
  // A second init returns 0 and keeps the first screen; a failed TTF_Init leaves the module
  // uninitialised.
  if (m.initialised || screen == nullptr) return 0;
  if (TTF_Init() != 0) {
    fprintf(stderr, "[ERROR] TTF_Init().\n");
    fprintf(stderr, "[ERROR] TTF_GetError=%s.\n", TTF_GetError());
    return 0;
  }
  store_screen(screen);
  m.initialised = true;
  return 1;
}

extern "C" sdl_printf_font* sdl_printf_open(int size) {
  Module& m = module();
  if (!m.initialised) {
    fprintf(stderr, "please init first\n");
    return nullptr;
  }
  // access only checks that the file is readable; a file that TTF_OpenFont cannot load still gives
  // NULL, without a message.
  std::string path = kLocalFont;
  if (access(path.c_str(), R_OK) != 0) {
    path = board_path(kBoardFont);
    if (access(path.c_str(), R_OK) != 0) return nullptr;
  }
  TTF_Font* font = TTF_OpenFont(path.c_str(), size);
  if (font == nullptr) return nullptr;
  auto* handle = static_cast<sdl_printf_font*>(malloc(sizeof(sdl_printf_font)));
  if (handle == nullptr) {
    perror("malloc");
    TTF_CloseFont(font);
    return nullptr;
  }
  handle->font = font;
  // Registering the handle is what makes font_of and sdl_printf_close accept it.
  m.open_handles.insert(handle);
  return handle;
}

extern "C" int sdl_printf_close(sdl_printf_font* handle) {
  Module& m = module();
  if (!m.initialised || handle == nullptr) return 0;
  // A handle not in the set, such as one already closed, returns 0 before its freed memory is
  // touched.
  if (m.open_handles.erase(handle) == 0) return 0;
  if (handle->font != nullptr) TTF_CloseFont(handle->font);
  free(handle);
  // The last open handle closing ends TTF and clears the flag, so sdl_printf_init must run again
  // before the next open.
  if (m.open_handles.empty()) {
    TTF_Quit();
    m.initialised = false;
  }
  return 1;
}

extern "C" int sdl_printf_sizeof(sdl_printf_font* handle, int* w, int* h, const char* fmt, ...) {
  if (!module().initialised || fmt == nullptr || w == nullptr || h == nullptr) return 0;
  TTF_Font* font = font_of(handle);
  if (font == nullptr) return 0;
  char text[kTextBuffer] = {};
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return TTF_SizeUTF8(font, text, w, h) == 0 ? 1 : 0;
}

extern "C" int sdl_printf(sdl_printf_font* handle, SDL_Renderer* renderer, const SDL_Color* background,
                          const SDL_Color* color, int flags, int x, int y, const char* fmt, ...) {
  if (!module().initialised || handle == nullptr || fmt == nullptr || renderer == nullptr ||
      color == nullptr) {
    return 0;
  }
  char text[kTextBuffer] = {};
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  draw_text(handle, renderer, background, color, flags, x, y, text);
  return 0;
}

extern "C" void sdl_printf_set_screen(const SDL_Rect* screen) {
  if (screen != nullptr) store_screen(screen);
}

extern "C" int sdl_printf_set_orientation(int orientation) {
  // Unsigned negation: |INT_MIN| does not fit an int.
  unsigned magnitude = orientation < 0 ? 0u - static_cast<unsigned>(orientation)
                                       : static_cast<unsigned>(orientation);
  // Examples: -6 gives 6 & 3 = 2, INT_MAX gives 3, INT_MIN gives 2147483648 & 3 = 0.
  module().orientation = static_cast<int>(magnitude & 3u);
  return module().orientation;
}

extern "C" int sdl_fill_rect(SDL_Renderer* renderer, const SDL_Rect* rect, const SDL_Color* color) {
  if (!module().initialised || renderer == nullptr || rect == nullptr || color == nullptr) return 0;
  // Maps through the current rotation, so the filled box matches the background box sdl_printf
  // would draw at the same place.
  SDL_Rect box = map_box(effective_rotation(), rect->x, rect->y, rect->w, rect->h);
  return fill_keeping_draw_color(renderer, box, *color) ? 1 : 0;
}

extern "C" int sdl_draw_rect(SDL_Renderer* renderer, const SDL_Rect* rect, const SDL_Color* color) {
  return sdl_fill_rect(renderer, rect, color);
}

extern "C" int sdl_printf_ext(sdl_printf_font* handle, SDL_Renderer* renderer, const SDL_Color* background,
                              const SDL_Color* color, int column, int row, int dx, int dy,
                              const char* text) {
  if (text == nullptr) return 0;
  // Lines are counted even when nothing can be drawn, so the return value depends only on the
  // newlines in text.
  const bool can_draw = module().initialised && handle != nullptr && renderer != nullptr && color != nullptr;
  int lines = 0;
  for (const char* start = text;; ++lines) {
    const char* end = strchr(start, '\n');
    size_t length = end != nullptr ? static_cast<size_t>(end - start) : strlen(start);
    // An empty line draws nothing but still advances the line count, leaving its row blank.
    if (can_draw && length > 0) {
      char line[kTextBuffer] = {};
      // A line longer than 1023 bytes is cut to 1023; the rest of that line is dropped, not
      // carried over.
      memcpy(line, start, length < sizeof line - 1 ? length : sizeof line - 1);
      const int x = column * SDL_PRINTF_COLUMN_PIXELS + (lines + 1) * dx;
      const int y = row * SDL_PRINTF_ROW_PIXELS + dy + lines * (SDL_PRINTF_ROW_PIXELS + dy);
      draw_text(handle, renderer, background, color, 0, x, y, line);
    }
    if (end == nullptr) return lines + 1;
    start = end + 1;
  }
}
