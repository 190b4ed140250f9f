// The page of every mode and scan state, the operator's inputs per mode, and
// the one result line.
#include "key_scan_app.h"

#include <gtest/gtest.h>

#include "board_tree.h"
#include "captured_output.h"
#include "scanner_keys.h"
#include "test_events.h"
#include "test_support.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Matches the whole four-byte colour, alpha included, against the five page colours; any other
// value, such as green at half alpha {0,255,0,128}, is named "other", so a wrong shade shows up in
// a failing line.
std::string colour_name(const SDL_Color& c) {
  struct Named {
    SDL_Color colour;
    const char* name;
  };
  // Static, so the table is built once and shared by every call.
  static const Named names[] = {{{255, 255, 255, 255}, "white"}, {{0, 255, 0, 255}, "green"},
                                {{255, 255, 0, 255}, "yellow"},  {{80, 80, 80, 255}, "grey"},
                                {{255, 0, 0, 255}, "red"}};
  for (const Named& n : names) {
    if (std::memcmp(&n.colour, &c, sizeof c) == 0) return n.name;
  }
  return "other";
}

// "<size> <colour> x,y text" per drawn text; sizes 45, 36, 24 as L, T, S.
std::vector<std::string> describe(const std::vector<PageText>& page) {
  // Produces one line per drawn text, in drawing order, so the comparison also checks the order in
  // which the page draws its texts.
  std::vector<std::string> lines;
  for (const PageText& t : page) {
    // Anything that is neither the large nor the title font counts as 'S', so an unexpected font
    // shows up as a small text rather than as a distinct letter.
    const char size = t.font == kFontLarge ? 'L' : t.font == kFontTitle ? 'T' : 'S';
    lines.push_back(std::string(1, size) + " " + colour_name(t.color) + " " + std::to_string(t.x) + "," +
                    std::to_string(t.y) + " " + t.text);
  }
  return lines;
}

// The buffer starts zeroed and strncpy copies at most size - 1 characters, so the last byte always
// stays a terminator and a longer first scan is cut to fit.
keyscan_view view(int state, const char* first_scan = "") {
  keyscan_view v{state, {}};
  std::strncpy(v.first_scan, first_scan, sizeof v.first_scan - 1);
  return v;
}

// One page to draw: the model handed to keyscan_page and the described lines expected from it.
struct PageCase {
  const char* title;
  PageModel model;
  std::vector<std::string> expected;  // after the title and the clock
};

// Lets a failing parameter be listed under its title instead of as raw bytes.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.title; }

class KeyScanPage : public ::testing::TestWithParam<PageCase> {};

// The first two lines are checked apart from the rest: the title is "Read " or "Burn " plus the
// model's name, and the clock sits at 980,76 showing zero time.
TEST_P(KeyScanPage, DrawsTheTextsOfItsModeAndState) {
  const PageCase& c = GetParam();
  std::vector<std::string> lines = describe(keyscan_page(c.model));
  // Stops before lines[0] and lines[1] are indexed when the page draws fewer than two texts.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string("T white 54,38 ") + (c.model.read ? "Read " : "Burn ") + c.model.name);
  EXPECT_EQ(lines[1], "S white 980,76 [0000:00:00]");
  // Drops the title and the clock so the rest compares directly against the case's list.
  lines.erase(lines.begin(), lines.begin() + 2);
  EXPECT_EQ(lines, c.expected);
}

// Burn model: read and scan keep the PageModel defaults; the name is given already upper case, as
// the title shows it.
PageModel burn(int state, const char* first_scan = "") {
  PageModel m;
  m.name = "SN";
  m.scanner = view(state, first_scan);
  return m;
}

// A null value stands for nothing stored; selection true puts the arrow and green on Yes, false on
// No.
PageModel read_only(const char* value, bool selection) {
  PageModel m;
  m.read = true;
  m.name = "SN";
  m.readValue = value;
  m.selection = selection;
  return m;
}

// Built on read_only, then adds the scanner view that the scan-and-read page uses below the value
// line.
PageModel scan_and_read(const char* value, int state, const char* first_scan = "", bool selection = false) {
  PageModel m = read_only(value, selection);
  m.scan = true;
  m.scanner = view(state, first_scan);
  return m;
}

// The choice block at rows 190 to 266 with No selected: the selected option and the arrow are
// green, at the same row.
const std::vector<std::string> kChoiceNo = {"S white 54,190 Select an option and push A button to confirm:",
                                            "S white 90,228 Yes", "S green 90,266 No", "S green 54,266 ->"};

// Test names come from the titles through name_of, so each case is listed under its own name.
INSTANTIATE_TEST_SUITE_P(
    Modes, KeyScanPage,
    ::testing::Values(
        PageCase{"burn before the enumeration ends", burn(SCAN_UNKNOWN), {}},
        PageCase{"burn without scanner", burn(SCAN_NO_SCANNER), {"L yellow 54,114 扫码枪未连接 (No Scanner)"}},
        PageCase{"burn waiting", burn(SCAN_WAIT_FIRST),
                 {"L green 54,114 请扫底部标签序列号 (Please scan SN on bottom label)"}},
        PageCase{"burn after the first scan", burn(SCAN_WAIT_SECOND, "AB12CD34E"),
                 {"L green 54,114 序列号 (SN): AB12CD34E", "L green 54,190 请再扫描一次确认 (Please scan again to confirm)"}},
        PageCase{"burn, bad scan", burn(SCAN_REJECTED), {"L yellow 54,114 条码错误，请再试一次 (Invalid barcode, try again)"}},
        PageCase{"burn, save failed", burn(SCAN_SAVE_FAILED),
                 {"L yellow 54,114 保存失败，请再试一次 (Failed to save, try again)"}},
        PageCase{"read, nothing stored", read_only(nullptr, false),
                 {"L red 54,114 序列号不存在 (SN NOT FOUND)", "S white 54,190 Select an option and push A button to confirm:",
                  "S grey 90,228 Yes", "S green 90,266 No", "S green 54,266 ->"}},
        PageCase{"read, value, Yes selected", read_only("AB12CD34E", true),
                 {"L white 54,114 序列号 (SN): AB12CD34E",
                  "S white 54,190 Select an option and push A button to confirm:", "S green 90,228 Yes",
                  "S white 90,266 No", "S green 54,228 ->"}},
        PageCase{"read, value, No selected", read_only("AB12CD34E", false),
                 [] {
                   // Built in a lambda because Values takes expressions; the value line is
                   // followed by the shared No-selected choice block.
                   std::vector<std::string> e = {"L white 54,114 序列号 (SN): AB12CD34E"};
                   e.insert(e.end(), kChoiceNo.begin(), kChoiceNo.end());
                   return e;
                 }()},
        PageCase{"scan and read, the scan equals the value", scan_and_read("AB12CD34E", SCAN_WAIT_SECOND, "AB12CD34E"),
                 {"L white 54,114 序列号 (SN): AB12CD34E", "L green 54,190 与条码一致，请确认 (Same as barcode, please confirm)",
                  "S white 54,266 Select an option and push A button to confirm:", "S white 90,304 Yes",
                  "S green 90,342 No", "S green 54,342 ->"}},
        PageCase{"scan and read, the scan differs", scan_and_read("AB12CD34E", SCAN_WAIT_SECOND, "AB12CD34F", true),
                 {"L white 54,114 序列号 (SN): AB12CD34E", "L yellow 54,190 条码 (Barcode): AB12CD34F",
                  "L yellow 54,266 序列号与条码值不一致 (SN and barcode mismatch)"}},
        // A stored value that merely starts with the scan is not the same.
        PageCase{"scan and read, the value is longer than the scan",
                 scan_and_read("AB12CD34E7", SCAN_WAIT_SECOND, "AB12CD34E"),
                 {"L white 54,114 序列号 (SN): AB12CD34E7", "L yellow 54,190 条码 (Barcode): AB12CD34E",
                  "L yellow 54,266 序列号与条码值不一致 (SN and barcode mismatch)"}},
        PageCase{"scan and read, waiting", scan_and_read("AB12CD34E", SCAN_WAIT_FIRST),
                 {"L white 54,114 序列号 (SN): AB12CD34E",
                  "L green 54,190 请扫底部标签序列号 (Please scan SN on bottom label)"}},
        PageCase{"scan and read, no scanner", scan_and_read("AB12CD34E", SCAN_NO_SCANNER),
                 {"L white 54,114 序列号 (SN): AB12CD34E", "L yellow 54,190 扫码枪未连接 (No Scanner)"}},
        PageCase{"scan and read, before the enumeration ends", scan_and_read("AB12CD34E", SCAN_UNKNOWN),
                 {"L white 54,114 序列号 (SN): AB12CD34E"}},
        PageCase{"scan and read, nothing stored", scan_and_read(nullptr, SCAN_WAIT_SECOND, "AB12CD34E"),
                 {"L red 54,114 序列号不存在 (SN NOT FOUND)",
                  "S white 54,190 Select an option and push A button to confirm:", "S grey 90,228 Yes",
                  "S green 90,266 No", "S green 54,266 ->"}}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return name_of(info.param.title); });

// elapsedMs is shown as [hhhh:mm:ss]: 3723004 ms is 3723 s, that is 1 h 2 min 3 s, giving
// [0001:02:03]; 999 ms rounds down to zero; 90061000 ms gives 25 hours, so the hours do not wrap
// at 24.
TEST(KeyScanPageClock, ShowsHoursMinutesSeconds) {
  PageModel m = burn(SCAN_UNKNOWN);
  for (const auto& [ms, text] : std::vector<std::pair<Uint32, std::string>>{
           {999, "[0000:00:00]"}, {61000, "[0000:01:01]"}, {3723004, "[0001:02:03]"}, {90061000, "[0025:01:01]"}}) {
    // One model is reused; only the elapsed time changes between checks, and only the clock text
    // at index 1 is compared.
    m.elapsedMs = ms;
    EXPECT_EQ(keyscan_page(m)[1].text, text) << ms;
  }
}

// The operator's inputs, per mode: only a value read can be confirmed as Yes.
struct ControlCase {
  const char* title;
  bool read;
  const char* value;
  std::vector<SDL_Event> events;
  const char* result;  // standard output afterwards
};

// Key events built once and shared by every case.
const SDL_Event kUp = key_down(SDL_SCANCODE_UP, SDLK_UP);
const SDL_Event kDown = key_down(SDL_SCANCODE_DOWN, SDLK_DOWN);
const SDL_Event kX = key_down(SDL_SCANCODE_X, SDLK_x);
const SDL_Event kEscape = key_down(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);

void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.title; }

class KeyScanControls : public ::testing::TestWithParam<ControlCase> {};

// Mode and value are set directly on a fresh app, with no Init; the events go straight to
// HandleEvent.
TEST_P(KeyScanControls, AnswerAsTheModeAllows) {
  const ControlCase& c = GetParam();
  CapturedOutput out;
  {
    KeyScanApp app;
    app.m_read = c.read;
    app.m_readValue = c.value;
    for (const SDL_Event& event : c.events) app.HandleEvent(event);
    // The app must count as done exactly when a result line is expected.
    EXPECT_EQ(app.IsDone(), c.result[0] != '\0');
  }
  // Checked after the inner block, so anything the app writes while it is destroyed is also part
  // of the compared text.
  EXPECT_EQ(out.text(), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyScanControls,
    ::testing::Values(
        // Burn mode shows no choice: nothing selects Yes, X gives up.
        ControlCase{"burn_up_then_x", false, nullptr, {kUp, kX}, "Result: Failed\n"},
        ControlCase{"burn_hat_axis_button", false, nullptr,
                    {hat(SDL_HAT_UP), axis(1, -3000), button(SDL_JOYBUTTONUP, 3)}, "Result: Failed\n"},
        ControlCase{"read_up_then_x", true, "AB12CD34E", {kUp, kX}, "Result: Success\n"},
        ControlCase{"read_up_down_x", true, "AB12CD34E", {kUp, kDown, kX}, "Result: Failed\n"},
        ControlCase{"read_hat_then_button_up", true, "AB12CD34E", {hat(SDL_HAT_UP), button(SDL_JOYBUTTONUP, 3)},
                    "Result: Success\n"},
        ControlCase{"read_axis_4_past_dead_zone", true, "AB12CD34E", {axis(4, -2001), kX}, "Result: Success\n"},
        ControlCase{"read_axis_in_dead_zone_or_other_axis", true, "AB12CD34E", {axis(4, -2000), axis(0, -3000), kX},
                    "Result: Failed\n"},
        ControlCase{"read_button_down_does_not_confirm", true, "AB12CD34E",
                    {kUp, button(SDL_JOYBUTTONDOWN, 3), button(SDL_JOYBUTTONUP, 2)}, ""},
        // Nothing read: Yes cannot be chosen.
        ControlCase{"read_nothing_up_then_x", true, nullptr, {kUp, hat(SDL_HAT_UP), kX}, "Result: Failed\n"},
        ControlCase{"escape_fails_whatever_the_choice", true, "AB12CD34E", {kUp, kEscape}, "Result: Failed\n"},
        ControlCase{"quit_fails", true, "AB12CD34E", {kUp, of_type(SDL_QUIT)}, "Result: Failed\n"},
        // The first answer ends the run; nothing after it prints again.
        ControlCase{"one_result_only", true, "AB12CD34E", {kUp, kX, kDown, kX, kEscape}, "Result: Success\n"}),
    [](const ::testing::TestParamInfo<ControlCase>& info) { return std::string(info.param.title); });

// Scan and read: Yes can be chosen and confirmed only while the page offers
// the choice, that is while the label scanned is the value read.
struct ScanControlCase {
  // One input sequence, played in order against a fresh app and scanner.
  const char* title;
  // "up", "x", "button" (3 released), "draw", or else a label scanned.
  std::vector<std::string> steps;
  const char* result;
};

void PrintTo(const ScanControlCase& c, std::ostream* os) { *os << c.title; }

class KeyScanScanAndRead : public ::testing::TestWithParam<ScanControlCase> {};

// No scanner thread runs: labels are fed as key events on the test thread, so each step is over
// before the next begins.
TEST_P(KeyScanScanAndRead, AnswersOnlyAChoiceShown) {
  const ScanControlCase& c = GetParam();
  // Declared before the app's block, so it outlives the app that points at it.
  keyscan scanner;
  scanner.name = "sn";
  scanner.expected_length = 9;
  scanner.read_mode = true;
  // Starts as though enumeration had found a scanner and it is waiting for a first scan.
  scanner.state = SCAN_WAIT_FIRST;
  CapturedOutput out;
  {
    KeyScanApp app;
    app.m_read = true;
    app.m_scan = true;
    app.m_readValue = "AB12CD34E";
    app.m_scanner = &scanner;
    for (const std::string& step : c.steps) {
      if (step == "up") app.HandleEvent(kUp);
      else if (step == "x") app.HandleEvent(kX);
      else if (step == "button") app.HandleEvent(button(SDL_JOYBUTTONUP, 3));
      else if (step == "draw") app.Draw();
      else for (const input_event& event : scanner_keys(step + "\r")) keyscan_key_event(&scanner, 0, event);
    }
  }
  EXPECT_EQ(out.text(), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyScanScanAndRead,
    ::testing::Values(
        ScanControlCase{"the matching label, Yes", {"AB12CD34E", "up", "x"}, "Result: Success\n"},
        ScanControlCase{"Yes before any scan", {"up", "x"}, "Result: Failed\n"},
        ScanControlCase{"Yes before any scan, then the matching label", {"up", "AB12CD34E", "x"}, "Result: Failed\n"},
        ScanControlCase{"Yes, then another board's label", {"AB12CD34E", "up", "ZZ98YX76W", "x"}, "Result: Failed\n"},
        ScanControlCase{"Yes, then another board's label, button 3", {"AB12CD34E", "up", "ZZ98YX76W", "button"},
                        "Result: Failed\n"},
        // Drawn without the choice in between: Yes is not kept for later.
        ScanControlCase{"Yes, another board's label drawn, the matching label again",
                        {"AB12CD34E", "up", "ZZ98YX76W", "draw", "AB12CD34E", "x"}, "Result: Failed\n"}),
    [](const ::testing::TestParamInfo<ScanControlCase>& info) { return name_of(info.param.title); });

// The page and the scanner thread may both report: whoever is first prints
// the one result line.
TEST(KeyScanResult, ConcurrentReportsPrintOneLine) {
  // Even indices report success and odd ones failure, four of each, so the printed line alone
  // cannot tell which reporter won.
  constexpr int kReporters = 8;
  CapturedOutput out;
  {
    KeyScanApp app;
    // Released together: each reporter waits until all have started, so
    // that their reports meet rather than follow one another.
    std::atomic<int> started{0};
    std::vector<std::thread> reporters;
    for (int i = 0; i < kReporters; ++i) {
      // Captures by reference; every thread is joined inside the block, before the app is
      // destroyed.
      reporters.emplace_back([&app, &started, i] {
        started.fetch_add(1);
        // The deadline keeps a reporter from spinning forever if the others never start; it then
        // reports anyway.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (started.load() < kReporters && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        app.ReportResult(i % 2 == 0);
      });
    }
    for (std::thread& t : reporters) t.join();
    EXPECT_TRUE(app.IsDone());
  }
  const std::string text = out.text();
  // Either line passes, since which reporter comes first is not fixed; what matters is that
  // exactly one line is printed.
  EXPECT_TRUE(text == "Result: Success\n" || text == "Result: Failed\n") << text;
}

// The value read at start is shown as 127 characters at most, and a key that
// cannot be read is shown as not found.
TEST(KeyScanValue, ReadAtStartIntoATerminatedBuffer) {
  BoardTree tree;
  const struct {
    const char* title;
    std::string stored;  // empty: no key file
    std::string shown;   // empty: nothing read
  } cases[] = {
      {"label", "AB12CD34E", "AB12CD34E"},
      {"longest value", std::string(KEY_DATA_MAX, 'Q'), std::string(KEY_DATA_MAX - 1, 'Q')},
      {"no key", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // An empty stored value means the key file is removed, so the read finds nothing and the value
    // must stay null.
    if (c.stored.empty()) tree.remove("/var/lib/keystore/sn");
    else tree.write("/var/lib/keystore/sn", c.stored, 0600);
    // A fresh app for each case, so no value read earlier carries over.
    KeyScanApp app;
    app.ReadStoredValue("sn");
    if (c.shown.empty()) {
      EXPECT_EQ(app.m_readValue, nullptr);
    } else {
      ASSERT_NE(app.m_readValue, nullptr);
      EXPECT_EQ(std::string(app.m_readValue), c.shown);
    }
  }
}

// The title keeps the first 31 characters of a long key name, upper-cased,
// also when the start-up fails afterwards.
TEST(KeyScanName, LongNameIsCutForTheTitle) {
  // The dummy driver makes window creation fail, so Init returns false after the name has been
  // set.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  CapturedStderr err;
  KeyScanApp app;
  // The name has 41 characters; only the first 31 reach the title, upper-cased, with the
  // underscores kept.
  EXPECT_FALSE(app.Init("abcdefghij_abcdefghij_abcdefghij_abcdefgh", 9));
  EXPECT_STREQ(app.GetName(), "ABCDEFGHIJ_ABCDEFGHIJ_ABCDEFGHI");
  EXPECT_NE(err.text().find("ERROR: failed creating window - "), std::string::npos);
}

}  // namespace
