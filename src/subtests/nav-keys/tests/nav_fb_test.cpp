// Drawing on a memory panel buffer: pixel bounds, lines, glyphs, labels.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "captured_output.h"
#include "nav_fb.h"
#include "nav_keys.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;

// A heap buffer of exactly the mapping's length, so the sanitizer sees any
// write outside it.
struct Panel {
  explicit Panel(size_t length = 1024) : bytes(length, 0), fb{bytes.data(), length} {}
  bool pixel(int x, int y) const {
    const size_t index = static_cast<size_t>(x + 128 * y);
    return (bytes[index / 8] >> (x % 8)) & 1;
  }
  Pixels set_pixels() const {
    Pixels out;
    for (int y = 0; y < static_cast<int>(bytes.size()) / 16; ++y) {
      for (int x = 0; x < 128; ++x) {
        if (pixel(x, y)) out.insert({x, y});
      }
    }
    return out;
  }
  std::vector<uint8_t> bytes;
  nav_fb fb;
};

TEST(NavFb, PixelsInsideTheMappingOnly) {
  struct Case {
    int x, y;
    size_t length;
    int rc;
    size_t byte;  // for rc 0
    uint8_t bits;
  };
  const Case cases[] = {
      {0, 0, 1024, 0, 0, 0x01},   {7, 0, 1024, 0, 0, 0x80},     {8, 0, 1024, 0, 1, 0x01},
      {0, 1, 1024, 0, 16, 0x01},  {127, 63, 1024, 0, 1023, 0x80}, {-1, 0, 1024, -1, 0, 0},
      {0, -1, 1024, -1, 0, 0},    {-8, 1, 1024, -1, 0, 0},      {0, 64, 1024, -1, 0, 0},
      {0, 64, 2048, -1, 0, 0},  // beyond 64 rows even on a longer mapping
      {127, 31, 512, 0, 511, 0x80}, {0, 32, 512, -1, 0, 0},  // a mapping of half a panel
  };
  for (const Case& c : cases) {
    Panel panel(c.length);
    EXPECT_EQ(fb_set_pixel(c.x, c.y, 1, &panel.fb), c.rc) << c.x << "," << c.y << " of " << c.length;
    std::vector<uint8_t> expected(c.length, 0);
    if (c.rc == 0) expected[c.byte] = c.bits;
    EXPECT_EQ(panel.bytes, expected) << c.x << "," << c.y << " of " << c.length;
    if (c.rc == 0) {
      EXPECT_EQ(fb_set_pixel(c.x, c.y, 0, &panel.fb), 0);
      EXPECT_EQ(panel.bytes, std::vector<uint8_t>(c.length, 0)) << "cleared again";
    }
  }
}

TEST(NavFb, LinesStopBeforeTheirEndPoint) {
  struct Case {
    const char* what;
    int x0, y0, x1, y1;
    Pixels pixels;
  };
  const Case cases[] = {
      {"horizontal", 0, 0, 5, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
      {"backwards", 3, 2, 0, 2, {{3, 2}, {2, 2}, {1, 2}}},
      {"diagonal", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
      {"steep", 2, 0, 4, 4, {{2, 0}, {3, 1}, {3, 2}, {4, 3}}},
      {"a single point draws nothing", 4, 4, 4, 4, {}},
      {"left of the panel is cut off", -3, 1, 2, 1, {{0, 1}, {1, 1}}},
  };
  for (const Case& c : cases) {
    Panel panel;
    fb_draw_line(c.x0, c.y0, c.x1, c.y1, 1, &panel.fb);
    EXPECT_EQ(panel.set_pixels(), c.pixels) << c.what;
  }
  Panel panel;
  fb_draw_rect(0, 0, 3, 2, &panel.fb);
  EXPECT_EQ(panel.set_pixels(),
            (Pixels{{0, 0}, {1, 0}, {2, 0}, {0, 2}, {1, 2}, {2, 2}, {0, 1}, {3, 0}, {3, 1}}));
}

// Bounding box {x0, y0, x1, y1} of the set pixels.
std::vector<int> box(const Pixels& pixels) {
  if (pixels.empty()) return {};
  int x0 = 1000, y0 = 1000, x1 = -1, y1 = -1;
  for (const auto& [x, y] : pixels) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  return {x0, y0, x1, y1};
}

TEST(NavFb, GlyphsComeOutUpright) {
  // A bar stays a bar: column pages turned into rows the wrong way would
  // lay '|' down flat and stand '_' up.
  Panel bar;
  fb_draw_char(8, 16, '|', &bar.fb);
  const std::vector<int> b = box(bar.set_pixels());
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[0], b[2]) << "one column";
  EXPECT_GE(b[3] - b[1], 10) << "tall";
  EXPECT_GE(b[0], 8);
  EXPECT_LT(b[2], 16);

  Panel underscore;
  fb_draw_char(8, 16, '_', &underscore.fb);
  const std::vector<int> u = box(underscore.set_pixels());
  ASSERT_EQ(u.size(), 4u);
  EXPECT_LE(u[3] - u[1], 1) << "flat";
  EXPECT_GE(u[2] - u[0], 5) << "wide";
  EXPECT_GE(u[1], 16 + 12) << "at the bottom of the cell";

  Panel blank;
  fb_draw_char(0, 0, '\n', &blank.fb);  // not in the font: a blank cell
  EXPECT_TRUE(blank.set_pixels().empty());
}

// The pixels of one character cell.
Pixels cell(const Panel& panel, int x, int y) {
  Pixels out;
  for (const auto& [px, py] : panel.set_pixels()) {
    if (px >= x && px < x + 8 && py >= y && py < y + 16) out.insert({px - x, py - y});
  }
  return out;
}

Pixels glyph_at_origin(char c) {
  Panel panel;
  fb_draw_char(0, 0, c, &panel.fb);
  return panel.set_pixels();
}

TEST(NavFb, TextWrapsAfterColumn120AndLongCentredTextStaysInside) {
  Panel wrap;
  fb_draw_string(112, 0, "ABC", &wrap.fb);
  EXPECT_EQ(cell(wrap, 112, 0), glyph_at_origin('A'));
  EXPECT_EQ(cell(wrap, 120, 0), glyph_at_origin('B'));
  EXPECT_EQ(cell(wrap, 0, 16), glyph_at_origin('C'));
  EXPECT_EQ(wrap.set_pixels().size(),
            glyph_at_origin('A').size() + glyph_at_origin('B').size() + glyph_at_origin('C').size());

  // 20 characters start at x = -16: the first two fall off the left edge.
  Panel centred(1024);
  fb_draw_string_centered(0, "WXABCDEFGHIJKLMNOPQR", 20, &centred.fb);
  EXPECT_EQ(cell(centred, 0, 0), glyph_at_origin('A'));
  EXPECT_EQ(cell(centred, 8, 0), glyph_at_origin('B'));
}

TEST(NavKeys, LabelAppearsOnceAKeyWasPressedAndReleased) {
  nav_keys_reset();
  Panel panel;
  CapturedOutput out;
  auto key = [&](int code, int value) {
    struct input_event event = {};
    event.type = EV_KEY;
    event.code = static_cast<__u16>(code);
    event.value = value;
    return nav_key_handle_event(&event, &panel.fb);
  };
  EXPECT_EQ(key(KEY_RIGHT, 1), 0);
  EXPECT_EQ(key(KEY_RIGHT, 2), 0);  // auto-repeat
  EXPECT_TRUE(panel.set_pixels().empty()) << "held, not yet released";
  EXPECT_EQ(key(KEY_A, 0), -1);
  EXPECT_EQ(key(KEY_RIGHT, 0), 0);
  // The row is named "rigth" in the log, the label reads "right".
  Panel expected;
  fb_draw_string(88, 34, "right", &expected.fb);
  EXPECT_EQ(panel.bytes, expected.bytes);
  EXPECT_EQ(out.text(), "rigth 106 presse\nrigth 106 released\n");

  EXPECT_EQ(key(KEY_UP, 0), 0);  // a release alone counts as released
  EXPECT_FALSE(nav_keys_all_done());
  for (int code : {KEY_UP, KEY_LEFT, KEY_DOWN, KEY_ENTER}) key(code, 1);
  EXPECT_FALSE(nav_keys_all_done());
  for (int code : {KEY_LEFT, KEY_DOWN, KEY_ENTER}) key(code, 0);
  EXPECT_TRUE(nav_keys_all_done());
  nav_keys_reset();
}

}  // namespace
