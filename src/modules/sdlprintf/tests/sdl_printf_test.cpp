/*
 * Tests sdl_printf by reading pixels back from software renderers on memory surfaces. The
 * SdlPrintf fixture installs DejaVu Sans as the board font through a BoardTree and moves into the
 * tree's root, so no working-directory font exists until a test writes one; TearDown closes the
 * handles opened through open(), restores the directory and resets the orientation, which outlives
 * the module. Tests compare bounding boxes of drawn colours with boxes worked out from the
 * rotation formulas, turn rotated text back to compare it with upright text, and check alignment,
 * truncation, the grid layout and the life cycle of handles.
 */
#include "sdl_printf.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board_tree.h"

namespace {

// Two installed fonts whose "iiii" widths differ, which lets the font search test tell which file
// a handle opened.
constexpr char kSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr char kMono[] = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
// Text and backgrounds use fully saturated channels: only kBlue has a blue channel of 0xFF, which
// the box tests search for.
const SDL_Color kRed = {255, 0, 0, 255};
const SDL_Color kGreen = {0, 255, 0, 255};
const SDL_Color kBlue = {0, 0, 255, 255};

// The whole file as bytes; empty when it cannot be read.
std::string file_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool same_rect(const SDL_Rect& a, const SDL_Rect& b) {
  return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

std::string str(const SDL_Rect& r) {
  return "{" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.w) +
         ", " + std::to_string(r.h) + "}";
}

// A software renderer on a memory surface: pixel-exact, no video driver.
class Canvas {
 public:
  // 32-bit ARGB8888 surface drawn by a software renderer, cleared to opaque black so any pixel
  // with colour was drawn.
  Canvas(int w, int h) : w_(w), h_(h) {
    surface_ = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    renderer_ = SDL_CreateSoftwareRenderer(surface_);
    clear();
  }
  ~Canvas() {
    SDL_DestroyRenderer(renderer_);
    SDL_FreeSurface(surface_);
  }
  SDL_Renderer* renderer() const { return renderer_; }
  void clear() {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
  }
  // ARGB pixels as drawn so far.
  std::vector<Uint32> pixels() const {
    std::vector<Uint32> out(static_cast<size_t>(w_) * h_);
    // Pitch w_ * 4 for four bytes per pixel.
    SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, out.data(), w_ * 4);
    return out;
  }
  // Bounding box of the pixels that satisfy `match` ({0,0,0,0} for none).
  SDL_Rect bbox(const std::function<bool(Uint32)>& match) const {
    auto px = pixels();
    // INT_MAX and -1 start the running minimum and maximum; x1 still below 0 means no pixel
    // matched.
    int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) {
        if (!match(px[static_cast<size_t>(y) * w_ + x])) continue;
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
    }
    if (x1 < 0) return {0, 0, 0, 0};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  }
  SDL_Rect drawn() const {
    // Any pixel with non-zero RGB counts, alpha ignored; against the black clear that is
    // everything drawn.
    return bbox([](Uint32 p) { return (p & 0xFFFFFF) != 0; });
  }
  int width() const { return w_; }

 private:
  int w_, h_;
  SDL_Surface* surface_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
};

// In ARGB8888 green sits in bits 8 to 15 and red in bits 16 to 23; high green with low red picks
// glyph pixels, not the blue background (green 0) or red fills.
bool greenish(Uint32 p) { return ((p >> 8) & 0xFF) > 128 && ((p >> 16) & 0xFF) < 128; }

// Every test starts uninitialised, in a working directory without
// "default.ttf", with DejaVu Sans installed as the board's default font.
class SdlPrintf : public ::testing::Test {
 protected:
  // The old directory is kept for TearDown; the board font is written before the chdir so
  // sdl_printf_open finds it through the board path.
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    tree_.write("/usr/local/fonts/default.ttf", file_bytes(kSans));
    ASSERT_EQ(chdir(tree_.root().c_str()), 0);
  }
  void TearDown() override {
    // Closing the opened handles ends the module so the next test's init returns 1; orientation is
    // reset separately because closing does not touch it.
    for (auto* f : opened_) sdl_printf_close(f);
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    sdl_printf_set_orientation(0);
  }
  void init(int w, int h) {
    SDL_Rect screen = {0, 0, w, h};
    // Asserts 1, so a module left initialised by an earlier test fails here.
    ASSERT_EQ(sdl_printf_init(&screen), 1);
  }
  sdl_printf_font* open(int size) {
    sdl_printf_font* f = sdl_printf_open(size);
    if (f != nullptr) opened_.push_back(f);
    return f;
  }
  // Closes through the module and forgets the handle.
  int close(sdl_printf_font* f) {
    opened_.erase(std::remove(opened_.begin(), opened_.end(), f), opened_.end());
    return sdl_printf_close(f);
  }

  BoardTree tree_;
  std::string old_cwd_;
  std::vector<sdl_printf_font*> opened_;
};

// The value is |in| & 3: -1 gives 1, -6 gives 2, INT_MAX gives 3 and INT_MIN gives 0; no
// initialisation is needed.
TEST_F(SdlPrintf, OrientationIsNormalisedToFourQuarterTurns) {
  const std::vector<std::pair<int, int>> cases = {
      {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {7, 3}, {-1, 1}, {-6, 2}, {INT_MAX, 3}, {INT_MIN, 0},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sdl_printf_set_orientation(in), out) << in;
}

// Worked portrait case: 120 x 200 with orientation 0 draws as rotation 1, giving {120 - 20 - 15,
// 10, 15, 30} = {85, 10, 15, 30}; the 160 x 160 screen is not wider than high, so it is turned the
// same way.
TEST_F(SdlPrintf, FilledRectangleCoversTheRotatedBox) {
  struct Case {
    int w, h, orientation;
    SDL_Rect box;
  };
  // Rectangle {10, 20, 30, 15}; portrait and square screens turn one more quarter.
  const std::vector<Case> cases = {
      {200, 120, 0, {10, 20, 30, 15}},  {200, 120, 1, {165, 10, 15, 30}},
      {200, 120, 2, {160, 85, 30, 15}}, {200, 120, 3, {20, 80, 15, 30}},
      {120, 200, 0, {85, 10, 15, 30}},  {120, 200, 1, {10, 20, 30, 15}},
      {120, 200, 2, {20, 160, 15, 30}}, {120, 200, 3, {80, 165, 30, 15}},
      {160, 160, 0, {125, 10, 15, 30}}, {160, 160, 1, {10, 20, 30, 15}},
      {160, 160, 2, {20, 120, 15, 30}}, {160, 160, 3, {120, 125, 30, 15}},
  };
  init(200, 120);
  // The open handle keeps the module initialised while the loop changes screens with
  // sdl_printf_set_screen instead of init.
  auto* keep = open(12);  // keeps the module initialised across screens
  ASSERT_NE(keep, nullptr);
  const SDL_Rect rect = {10, 20, 30, 15};
  for (const auto& c : cases) {
    SDL_Rect screen = {0, 0, c.w, c.h};
    sdl_printf_set_screen(&screen);
    sdl_printf_set_orientation(c.orientation);
    Canvas canvas(c.w, c.h);
    // An unusual draw colour set before each fill and checked after it shows that both functions
    // restore the renderer's colour.
    SDL_SetRenderDrawColor(canvas.renderer(), 1, 2, 3, 4);
    // Both functions must fill the same box, since sdl_draw_rect draws no outline.
    for (auto* fill : {sdl_fill_rect, sdl_draw_rect}) {
      canvas.clear();
      SDL_SetRenderDrawColor(canvas.renderer(), 1, 2, 3, 4);
      EXPECT_EQ(fill(canvas.renderer(), &rect, &kRed), 1);
      SDL_Rect got = canvas.drawn();
      EXPECT_TRUE(same_rect(got, c.box))
          << c.w << "x" << c.h << " o" << c.orientation << ": " << str(got) << " != " << str(c.box);
      Uint8 r, g, b, a;
      SDL_GetRenderDrawColor(canvas.renderer(), &r, &g, &b, &a);
      EXPECT_EQ((std::vector<int>{r, g, b, a}), (std::vector<int>{1, 2, 3, 4}));
    }
  }
  // A missing renderer, rectangle or colour gives 0.
  EXPECT_EQ(sdl_fill_rect(nullptr, &rect, &kRed), 0);
  Canvas canvas(10, 10);
  EXPECT_EQ(sdl_fill_rect(canvas.renderer(), nullptr, &kRed), 0);
  EXPECT_EQ(sdl_fill_rect(canvas.renderer(), &rect, nullptr), 0);
}

// Text pixels of the unrotated rendering inside the box at (bx, by).
std::vector<bool> text_mask(const Canvas& canvas, const SDL_Rect& box) {
  auto px = canvas.pixels();
  std::vector<bool> mask;
  for (int y = box.y; y < box.y + box.h; ++y)
    for (int x = box.x; x < box.x + box.w; ++x) mask.push_back(greenish(px[static_cast<size_t>(y) * canvas.width() + x]));
  return mask;
}

TEST_F(SdlPrintf, RotatedTextCoversExactlyItsBoxAndReadsTurned) {
  // A 240 x 160 landscape screen, so each orientation is applied unchanged as the rotation.
  const int W = 240, H = 160, x = 12, y = 30;
  init(W, H);
  auto* font = open(20);
  ASSERT_NE(font, nullptr);
  const char* text = "Fj7";
  int tw = 0, th = 0;
  ASSERT_EQ(sdl_printf_sizeof(font, &tw, &th, "%s", text), 1);

  // One box per rotation, from map_box's formulas with the text's rendered size.
  const std::vector<SDL_Rect> boxes = {
      {x, y, tw, th},
      {W - y - th, x, th, tw},
      {W - x - tw, H - y - th, tw, th},
      {y, H - x - tw, th, tw},
  };
  Canvas upright(W, H);
  sdl_printf_set_orientation(0);
  sdl_printf(font, upright.renderer(), &kBlue, &kGreen, 0, x, y, "%s", text);
  const std::vector<bool> reference = text_mask(upright, boxes[0]);
  // More than 20 glyph pixels, so the per-pixel comparison below has text to match.
  ASSERT_GT(std::count(reference.begin(), reference.end(), true), 20);

  for (int r = 0; r < 4; ++r) {
    sdl_printf_set_orientation(r);
    Canvas canvas(W, H);
    sdl_printf(font, canvas.renderer(), &kBlue, &kGreen, 0, x, y, "%s", text);
    SDL_Rect got = canvas.drawn();
    EXPECT_TRUE(same_rect(got, boxes[r])) << "R" << r << ": " << str(got) << " != " << str(boxes[r]);

    // Turn the drawn box back and compare it with the upright rendering.
    const std::vector<bool> drawn = text_mask(canvas, boxes[r]);
    int same = 0;
    for (int v = 0; v < th; ++v) {
      for (int u = 0; u < tw; ++u) {
        int bx, by;
        switch (r) {
          // Rotation 1 turns clockwise: upright row v ends up in box column th - 1 - v and upright
          // column u in box row u.
          case 1: bx = th - 1 - v; by = u; break;
          case 2: bx = tw - 1 - u; by = th - 1 - v; break;
          case 3: bx = v; by = tw - 1 - u; break;
          default: bx = u; by = v; break;
        }
        same += drawn[static_cast<size_t>(by) * boxes[r].w + bx] == reference[static_cast<size_t>(v) * tw + u];
      }
    }
    // At least 97 of every 100 pixels, rounded down, must agree rather than every one.
    EXPECT_GE(same, tw * th * 97 / 100) << "R" << r << " text is not the upright text turned";
  }
}

// Flags are 0x10 horizontal centre, 0x02 right, 0x20 vertical centre and 0x08 bottom; x and y act
// as offsets, so right alignment with x -4 lands at 1280 - 4 - tw = 1276 - tw.
TEST_F(SdlPrintf, AlignmentPlacesTheBoxInTheLogicalArea) {
  init(1280, 720);
  auto* font = open(24);
  ASSERT_NE(font, nullptr);
  const char* text = "Alignment";
  int tw = 0, th = 0;
  ASSERT_EQ(sdl_printf_sizeof(font, &tw, &th, "%s", text), 1);

  struct Case {
    int w, h, orientation, flags, x, y;
    SDL_Rect box;  // in screen coordinates
  };
  // The last case draws on portrait 720 x 1280 with orientation 0, which becomes rotation 1: the
  // logical width is 1280, x = (1280 - tw) / 2, and map_box puts the box at {720 - 0 - th, x, th,
  // tw}.
  const std::vector<Case> cases = {
      {1280, 720, 0, 0, 5, 7, {5, 7, tw, th}},
      {1280, 720, 0, 0x10, 0, 0, {(1280 - tw) / 2, 0, tw, th}},
      {1280, 720, 0, 0x10, 1, 0, {(1 + 1280 - tw) / 2, 0, tw, th}},
      {1280, 720, 0, 0x12, 0, 0, {(1280 - tw) / 2, 0, tw, th}},  // centring wins
      {1280, 720, 0, 0x02, -4, 0, {1276 - tw, 0, tw, th}},
      {1280, 720, 0, 0x20, 0, 3, {0, (3 + 720 - th) / 2, tw, th}},
      {1280, 720, 0, 0x08, 0, -2, {0, 718 - th, tw, th}},
      {1280, 720, 0, 0x28, 0, 0, {0, (720 - th) / 2, tw, th}},
      {1280, 720, 0, 0x30, 0, 0, {(1280 - tw) / 2, (720 - th) / 2, tw, th}},
      // Portrait 720 x 1280: orientation 1 draws upright, centring on 720...
      {720, 1280, 1, 0x10, 0, 0, {(720 - tw) / 2, 0, tw, th}},
      // ...orientation 0 turns the text and centres it on 1280.
      {720, 1280, 0, 0x10, 0, 0, {720 - th, (1280 - tw) / 2, th, tw}},
  };
  for (const auto& c : cases) {
    SDL_Rect screen = {0, 0, c.w, c.h};
    sdl_printf_set_screen(&screen);
    sdl_printf_set_orientation(c.orientation);
    Canvas canvas(c.w, c.h);
    EXPECT_EQ(sdl_printf(font, canvas.renderer(), &kBlue, &kGreen, c.flags, c.x, c.y, "%s", text), 0);
    // Only the background pixels have a full blue channel, so their bounding box is the placed
    // box.
    SDL_Rect got = canvas.bbox([](Uint32 p) { return (p & 0xFF) == 0xFF; });  // the blue box
    EXPECT_TRUE(same_rect(got, c.box)) << c.w << "x" << c.h << " o" << c.orientation << " flags 0x"
                                       << std::hex << c.flags << ": " << str(got) << " != " << str(c.box);
  }
}

TEST_F(SdlPrintf, FormattedTextIsCutAt1023Bytes) {
  init(1280, 720);
  auto* font = open(10);
  ASSERT_NE(font, nullptr);
  auto width = [&](size_t n) {
    int w = 0, h = 0;
    EXPECT_EQ(sdl_printf_sizeof(font, &w, &h, "%s", std::string(n, 'a').c_str()), 1);
    return w;
  };
  // Equal widths for 2000 and 1023 characters show the cut at 1023 bytes; a wider 1023 than 1022
  // shows the 1023rd byte is kept.
  EXPECT_EQ(width(2000), width(1023));
  EXPECT_GT(width(1023), width(1022));

  int w = 0, h = 0;
  // A missing width output, height output or handle gives 0.
  EXPECT_EQ(sdl_printf_sizeof(font, nullptr, &h, "x"), 0);
  EXPECT_EQ(sdl_printf_sizeof(font, &w, nullptr, "x"), 0);
  EXPECT_EQ(sdl_printf_sizeof(nullptr, &w, &h, "x"), 0);
}

TEST_F(SdlPrintf, GridLayoutCountsLinesAndKeepsEmptyRows) {
  init(1280, 720);
  auto* font = open(24);
  ASSERT_NE(font, nullptr);
  Canvas canvas(1280, 720);
  // Whether the drawn bounding box overlaps the rows from first_y up to last_y.
  auto rows_with_ink = [&](int first_y, int last_y) {
    SDL_Rect b = canvas.drawn();
    if (b.w == 0) return false;
    return !(b.y + b.h <= first_y || b.y >= last_y);
  };

  // Row 1 and row 3 carry text, row 2 stays empty.
  EXPECT_EQ(sdl_printf_ext(font, canvas.renderer(), nullptr, &kGreen, 1, 1, 0, 0, "first\n\nthird"), 3);
  auto px = canvas.pixels();
  auto band_has_ink = [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < 1280; ++x)
        if (px[static_cast<size_t>(y) * 1280 + x] & 0xFFFFFF) return true;
    return false;
  };
  EXPECT_TRUE(band_has_ink(38, 76));
  EXPECT_FALSE(band_has_ink(76, 114));
  EXPECT_TRUE(band_has_ink(114, 152));
  EXPECT_FALSE(band_has_ink(0, 38));
  EXPECT_FALSE(band_has_ink(152, 720));

  canvas.clear();
  // "one\n" counts two lines, "" one line and NULL none, drawing nothing.
  EXPECT_EQ(sdl_printf_ext(font, canvas.renderer(), nullptr, &kGreen, 1, 1, 0, 0, "one\n"), 2);
  EXPECT_EQ(sdl_printf_ext(font, canvas.renderer(), nullptr, &kGreen, 1, 1, 0, 0, ""), 1);
  canvas.clear();
  EXPECT_EQ(sdl_printf_ext(font, canvas.renderer(), nullptr, &kGreen, 1, 1, 0, 0, nullptr), 0);
  EXPECT_FALSE(rows_with_ink(0, 720));

  // Offsets: line i starts at column * 18 + (i + 1) * dx, row * 38 + dy + i * (38 + dy).
  int tw = 0, th = 0;
  // Size of one "X", for the expected union of the two line boxes.
  sdl_printf_sizeof(font, &tw, &th, "X");
  canvas.clear();
  // With column 2, row 1, dx 5, dy 4, the boxes start at (41, 42) and (46, 84); their union spans
  // 46 + tw - 41 = tw + 5 wide and 84 + th - 42 = 42 + th high.
  EXPECT_EQ(sdl_printf_ext(font, canvas.renderer(), &kBlue, &kGreen, 2, 1, 5, 4, "X\nX"), 2);
  auto blue = [](Uint32 p) { return (p & 0xFF) == 0xFF; };
  SDL_Rect both = canvas.bbox(blue);
  // Line 0 at (41, 42), line 1 at (46, 84).
  EXPECT_TRUE(same_rect(both, {41, 42, tw + 5, 42 + th})) << str(both);
}

TEST_F(SdlPrintf, GridTextIsLiteral) {
  init(640, 480);
  auto* font = open(24);
  ASSERT_NE(font, nullptr);
  // The percent sequences are format directives only to sdl_printf; sdl_printf_ext draws them as
  // typed.
  const char* text = "100% %d %s %n";
  Canvas grid(640, 480), direct(640, 480);
  EXPECT_EQ(sdl_printf_ext(font, grid.renderer(), &kBlue, &kGreen, 0, 0, 0, 0, text), 1);
  sdl_printf(font, direct.renderer(), &kBlue, &kGreen, 0, 0, 0, "%s", text);
  // Drawing the same text through "%s" must give identical pixels.
  EXPECT_EQ(grid.pixels(), direct.pixels());
  EXPECT_GT(grid.drawn().w, 0);
}

TEST_F(SdlPrintf, LastCloseEndsTheModuleAndDoubleCloseChangesNothing) {
  init(200, 100);
  SDL_Rect other = {0, 0, 50, 400};
  // The refused init keeps the first 200 x 100 screen instead of the 50 x 400 one.
  EXPECT_EQ(sdl_printf_init(&other), 0) << "second init must be refused";

  auto* a = open(12);
  auto* b = open(14);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);

  // The first screen is kept: a landscape 200-wide fill, not a portrait one.
  {
    Canvas canvas(200, 100);
    SDL_Rect rect = {0, 0, 10, 10};
    sdl_printf_set_orientation(1);
    sdl_fill_rect(canvas.renderer(), &rect, &kRed);
    // Landscape 200 x 100 with orientation 1 gives {200 - 0 - 10, 0, 10, 10}; the portrait 50 x
    // 400 screen would have drawn at rotation 0, at the origin.
    EXPECT_TRUE(same_rect(canvas.drawn(), {190, 0, 10, 10})) << str(canvas.drawn());
    sdl_printf_set_orientation(0);
  }

  int w, h;
  EXPECT_EQ(sdl_printf_close(a), 1);
  // a is the first handle in opened_; erasing it keeps TearDown from closing it again.
  opened_.erase(opened_.begin());
  EXPECT_EQ(sdl_printf_close(a), 0) << "closing a closed handle";
  EXPECT_EQ(sdl_printf_close(nullptr), 0);
  // TTF stays initialised while b is open, and b still works after a is closed.
  EXPECT_NE(TTF_WasInit(), 0) << "the other handle is still open";
  EXPECT_EQ(sdl_printf_sizeof(b, &w, &h, "still %s", "here"), 1);
  EXPECT_EQ(sdl_printf_sizeof(a, &w, &h, "gone"), 0);

  EXPECT_EQ(close(b), 1);
  // Closing the last handle ended TTF; a further close of b gives 0.
  EXPECT_EQ(TTF_WasInit(), 0);
  EXPECT_EQ(sdl_printf_close(b), 0);

  testing::internal::CaptureStderr();
  EXPECT_EQ(sdl_printf_open(12), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "please init first\n");
  Canvas canvas(200, 100);
  SDL_Rect rect = {0, 0, 10, 10};
  // The module is uninitialised now, so filling gives 0 even with a valid renderer.
  EXPECT_EQ(sdl_fill_rect(canvas.renderer(), &rect, &kRed), 0);

  init(200, 100);  // usable again
  EXPECT_NE(open(12), nullptr);
}

TEST_F(SdlPrintf, FontIsSearchedInTheWorkingDirectoryFirst) {
  init(200, 100);
  using FontPtr = std::unique_ptr<TTF_Font, void (*)(TTF_Font*)>;
  // The reference fonts close when the test body returns, which happens before TearDown's closes
  // call TTF_Quit.
  FontPtr mono_font(TTF_OpenFont(kMono, 16), TTF_CloseFont);
  FontPtr sans_font(TTF_OpenFont(kSans, 16), TTF_CloseFont);
  TTF_Font* mono = mono_font.get();
  TTF_Font* sans = sans_font.get();
  ASSERT_NE(mono, nullptr);
  ASSERT_NE(sans, nullptr);
  auto width_of = [](TTF_Font* f) {
    int w = 0, h = 0;
    TTF_SizeUTF8(f, "iiii", &w, &h);
    return w;
  };
  auto handle_width = [](sdl_printf_font* f) {
    int w = 0, h = 0;
    sdl_printf_sizeof(f, &w, &h, "iiii");
    return w;
  };
  ASSERT_NE(width_of(mono), width_of(sans));

  // With no default.ttf in the working directory, the handle measures like DejaVu Sans, the board
  // font.
  auto* board = open(16);
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(handle_width(board), width_of(sans));

  {
    // The temporary stream is closed at the end of the block, so the file is complete before the
    // next open.
    std::ofstream(tree_.root() + "/default.ttf", std::ios::binary) << file_bytes(kMono);
  }
  auto* local = open(16);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(handle_width(local), width_of(mono));

  unlink((tree_.root() + "/default.ttf").c_str());
  tree_.remove("/usr/local/fonts/default.ttf");
  // With neither file present, sdl_printf_open returns NULL.
  EXPECT_EQ(open(16), nullptr);
}

}  // namespace
