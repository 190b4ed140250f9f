/*
 * Runs the serial-number page: barcode_main parses the options, has KeyScanApp open the window and
 * fonts, starts the scanner thread in burn and scan-and-read mode, reads the stored value in read
 * mode, then loops in Run until a result is reported. Each redraw builds a PageModel from the
 * app's fields and a locked snapshot of the scanner. keyscan_page turns that model into positioned
 * texts without touching SDL state. Either the Yes/No choice on the page or the scanner thread's
 * save ends the run through ReportResult, whichever reports first.
 */
#include "key_scan_app.h"

#include <getopt.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kUsage[] =
    "Invalid parameters\nUsage:\n\tlinekit_barcode -ksn -l9\n\tlinekit_barcode -ksn -r\n"
    "\tscan&read :  linekit_barcode -ksn -l9 -r -s\n";

// Indexed by PageFont, so the order is large 45, title 36, small 24; Init opens one font per
// entry.
constexpr int kFontSizes[kPageFontCount] = {45, 36, 24};
constexpr Uint32 kRedrawMs = 50;

constexpr SDL_Color kWhite = {255, 255, 255, 255};
constexpr SDL_Color kGreen = {0, 255, 0, 255};
constexpr SDL_Color kYellow = {255, 255, 0, 255};
constexpr SDL_Color kGrey = {80, 80, 80, 255};
constexpr SDL_Color kRed = {255, 0, 0, 255};

struct Bilingual {
  const char* chinese;
  const char* english;
};

// Texts of the scan states SCAN_NO_SCANNER to SCAN_SAVE_FAILED.
constexpr Bilingual kStateTexts[] = {
    {"扫码枪未连接", "No Scanner"},
    {"请扫底部标签序列号", "Please scan SN on bottom label"},
    {"请再扫描一次确认", "Please scan again to confirm"},
    {"条码错误，请再试一次", "Invalid barcode, try again"},
    {"条码错误，请再试一次", "Invalid barcode, try again"},
    {"保存失败，请再试一次", "Failed to save, try again"},
};
constexpr Bilingual kSerialNumber = {"序列号", "SN"};
constexpr Bilingual kBarcode = {"条码", "Barcode"};
constexpr Bilingual kSameAsBarcode = {"与条码一致，请确认", "Same as barcode, please confirm"};
constexpr Bilingual kMismatch = {"序列号与条码值不一致", "SN and barcode mismatch"};
constexpr Bilingual kNotFound = {"序列号不存在", "SN NOT FOUND"};

// Texts longer than 511 bytes are cut, because vsnprintf writes at most the 512-byte buffer,
// terminator included.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

std::string bilingual(const Bilingual& text) { return format("%s (%s)", text.chinese, text.english); }

std::string bilingual(const Bilingual& text, const char* value) {
  return format("%s (%s): %s", text.chinese, text.english, value);
}

// Scan and read: the scan held equals the value read.
bool scan_matches(const PageModel& model) {
  // The state check matters because a rejected scan leaves an older first_scan in place, and that
  // must not count as a match. Callers reach this only with readValue set.
  return model.scanner.state == SCAN_WAIT_SECOND && std::strcmp(model.scanner.first_scan, model.readValue) == 0;
}

// Guards every index into kStateTexts; a state outside the range gets no state line.
bool known_state(int state) { return state >= SCAN_NO_SCANNER && state <= SCAN_SAVE_FAILED; }

// Waiting for a first or second scan is green; no scanner, a bad barcode or a failed save is
// yellow.
SDL_Color state_colour(int state) { return state == SCAN_WAIT_FIRST || state == SCAN_WAIT_SECOND ? kGreen : kYellow; }

// Lays out the prompt, then Yes and No 38 and 76 pixels below y, with the arrow on Yes when
// selection is true and on No otherwise. Yes is grey when nothing was read and it is not selected.
void add_choice(std::vector<PageText>& page, const PageModel& model, int y) {
  const bool nothing_read = model.readValue == nullptr;
  page.push_back({kFontSmall, kWhite, 54, y, "Select an option and push A button to confirm:"});
  page.push_back({kFontSmall, model.selection ? kGreen : (nothing_read ? kGrey : kWhite), 90, y + 38, "Yes"});
  page.push_back({kFontSmall, model.selection ? kWhite : kGreen, 90, y + 76, "No"});
  page.push_back({kFontSmall, kGreen, 54, model.selection ? y + 38 : y + 76, "->"});
}

// A decimal number above 0 and nothing else, or 0.
int parse_length(const char* text) {
  // Example: "12" gives 12, while "-3", "9a", "0" and "" all give 0, which the option check treats
  // as no length.
  if (text == nullptr || *text == '\0') return 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (!std::isdigit(static_cast<unsigned char>(*c))) return 0;
  }
  errno = 0;
  const long value = std::strtol(text, nullptr, 10);
  // Digits too large for long set ERANGE, and a value above INT_MAX does not fit an int; both give
  // 0 rather than a wrapped number.
  return errno == 0 && value <= INT_MAX ? static_cast<int>(value) : 0;
}

}  // namespace

bool barcode_parse_options(int argc, char** argv, barcode_options* options) {
  *options = barcode_options{};
  bool has_name = false;
  bool ok = true;
  // Setting optind to 0 makes glibc's getopt restart its scan, so the function can run again on
  // another vector. opterr 0 keeps getopt from printing its own errors, so kUsage is the only
  // message.
  optind = 0;  // a fresh scan of this argument vector
  opterr = 0;
  int option;
  // The double colons make the values of -k and -l optional, and getopt accepts such a value only
  // when attached: "-ksn" gives the name sn, while "-k sn" leaves optarg null and sn as a leftover
  // word.
  while ((option = getopt(argc, argv, "k::l::rs")) != -1) {
    // A letter without an attached value counts as not given.
    switch (option) {
      case 'k':
        if (optarg != nullptr) {
          options->name = optarg;
          has_name = true;
        }
        break;
      case 'l':
        if (optarg != nullptr) options->expected_length = parse_length(optarg);
        break;
      case 'r':
        options->read = true;
        break;
      case 's':
        options->scan = true;
        break;
      default:
        ok = false;
    }
  }
  // A word left over is mostly a value given apart from its letter.
  if (optind < argc) ok = false;
  // A name is required, plus either -r without -s or a length above 0. So "-ksn -l9", "-ksn -r"
  // and "-ksn -l9 -r -s" pass, while "-ksn -r -s" fails because it has no length.
  if (ok && has_name && ((options->read && !options->scan) || options->expected_length > 0)) return true;
  std::fputs(kUsage, stderr);
  return false;
}

std::vector<PageText> keyscan_page(const PageModel& model) {
  std::vector<PageText> page;
  page.push_back({kFontTitle, kWhite, 54, 38, format("%s %s", model.read ? "Read" : "Burn", model.name)});
  const unsigned ms = model.elapsedMs;
  // The clock shows total hours, then minutes and seconds within the hour. Example: 3,725,000 ms
  // gives 1 hour and 3725 % 3600 = 125 seconds, drawn as [0001:02:05].
  const unsigned seconds = (ms / 1000) % 3600;
  page.push_back({kFontSmall, kWhite, 980, 76, format("[%04u:%02u:%02u]", ms / 3600000, seconds / 60, seconds % 60)});

  const int state = model.scanner.state;
  const char* first_scan = model.scanner.first_scan;
  // Burn mode: during the second scan, the first scan is shown above the prompt, which moves the
  // prompt from y 114 down to 190.
  if (!model.read) {
    if (!known_state(state)) return page;
    int y = 114;
    if (state == SCAN_WAIT_SECOND) {
      page.push_back({kFontLarge, state_colour(state), 54, y, bilingual(kSerialNumber, first_scan)});
      y = 190;
    }
    page.push_back({kFontLarge, state_colour(state), 54, y, bilingual(kStateTexts[state])});
    return page;
  }

  // Read and scan-and-read: a missing value is shown in red together with the choice, where only
  // No can be selected.
  if (model.readValue == nullptr) {
    page.push_back({kFontLarge, kRed, 54, 114, bilingual(kNotFound)});
    add_choice(page, model, 190);
    return page;
  }
  page.push_back({kFontLarge, kWhite, 54, 114, bilingual(kSerialNumber, model.readValue)});
  // Plain read offers the choice at once. Scan-and-read offers it only when the held scan equals
  // the value read, shows both values in yellow on a mismatch, and otherwise shows the scanner
  // state.
  if (!model.scan) {
    add_choice(page, model, 190);
  } else if (scan_matches(model)) {
    page.push_back({kFontLarge, kGreen, 54, 190, bilingual(kSameAsBarcode)});
    add_choice(page, model, 266);
  } else if (state == SCAN_WAIT_SECOND) {
    page.push_back({kFontLarge, kYellow, 54, 190, bilingual(kBarcode, first_scan)});
    page.push_back({kFontLarge, kYellow, 54, 266, bilingual(kMismatch)});
  } else if (known_state(state)) {
    page.push_back({kFontLarge, state_colour(state), 54, 190, bilingual(kStateTexts[state])});
  }
  return page;
}

bool keyscan_choice_shown(const PageModel& model) {
  // Mirrors the branches of keyscan_page that call add_choice; CurrentPage relies on this to reset
  // the selection.
  if (!model.read) return false;
  return model.readValue == nullptr || !model.scan || scan_matches(model);
}

// The page clock counts from construction, not from Init.
KeyScanApp::KeyScanApp() : m_startTicks(SDL_GetTicks()) {}

KeyScanApp::~KeyScanApp() {
  // Entries left null by a failed Init are skipped, so an app that started only partly can still
  // be destroyed.
  for (sdl_printf_font*& font : m_fonts) {
    if (font != nullptr) sdl_printf_close(font);
    font = nullptr;
  }
}

const char* KeyScanApp::GetName() { return m_name; }

void KeyScanApp::ReportResult(bool ok) {
  // The done check and WriteResult run under one lock, so the page and the scanner thread's
  // callback are taken one at a time.
  std::lock_guard<std::mutex> hold(m_doneLock);
  if (m_done) return;
  WriteResult(ok);
}

bool KeyScanApp::IsDone() {
  std::lock_guard<std::mutex> hold(m_doneLock);
  return m_done;
}

bool KeyScanApp::Init(const char* name, int expectedLength) {
  m_expectedLength = expectedLength;
  size_t i = 0;
  // Stops at 31 characters, so the terminator written after the loop always fits in the 32-byte
  // buffer.
  for (; name[i] != '\0' && i < sizeof m_name - 1; ++i) {
    m_name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  }
  m_name[i] = '\0';

  if (!OpenWindow()) return false;
  SDL_Rect bounds;
  // The text module is sized from the bounds of display 0.
  if (SDL_GetNumVideoDisplays() < 1 || SDL_GetDisplayBounds(0, &bounds) != 0) {
    std::fprintf(stderr, "ERROR: no video display - %s\n", SDL_GetError());
    return false;
  }
  if (!sdl_printf_init(&bounds)) {
    std::fputs("ERROR: failed initializing text\n", stderr);
    return false;
  }
  // On a failure, the fonts already opened stay in m_fonts for the destructor to close.
  for (int k = 0; k < kPageFontCount; ++k) {
    m_fonts[k] = sdl_printf_open(kFontSizes[k]);
    if (m_fonts[k] == nullptr) {
      std::fprintf(stderr, "ERROR: failed opening the %d-point font\n", kFontSizes[k]);
      return false;
    }
  }
  return true;
}

void KeyScanApp::ReadStoredValue(const char* name) {
  std::memset(m_valueBuffer, 0, sizeof m_valueBuffer);
  m_readValue = nullptr;
  int length = 0;
  // On a failed read the buffer stays zeroed and m_readValue stays null, which the page shows as
  // SN NOT FOUND.
  if (key_data_read(name, m_valueBuffer, KEY_DATA_MAX, &length) != 0) return;
  m_valueBuffer[KEY_DATA_MAX - 1] = '\0';  // shown as 127 characters at most
  m_readValue = m_valueBuffer;
}

void KeyScanApp::HandleEvent(const SDL_Event& event) {
  if (HandleControllerEvent(event)) return;
  const TestControl control = test_control(event, SDL_JOYBUTTONUP);
  if (control == TestControl::None) return;
  // The operator answers the page as it stands: where it offers no choice
  // (burn mode, a scan that is not the value read) X reports No.
  const PageModel page = CurrentPage();
  switch (control) {
    case TestControl::Fail:
      ReportResult(false);
      break;
    case TestControl::Confirm:
      ReportResult(m_selection);
      break;
    default:
      // Only a value read can be confirmed: a missing value keeps the
      // choice at No.
      if (page.readValue != nullptr && keyscan_choice_shown(page)) test_control_select(control, m_selection);
  }
}

PageModel KeyScanApp::CurrentPage() {
  PageModel model;
  model.read = m_read;
  model.scan = m_read && m_scan;
  model.name = m_name;
  model.readValue = m_readValue;
  model.elapsedMs = SDL_GetTicks() - m_startTicks;
  // Without a scanner, as in plain read mode, the view keeps its SCAN_UNKNOWN default.
  if (m_scanner != nullptr) model.scanner = keyscan_snapshot(m_scanner);
  if (!keyscan_choice_shown(model)) m_selection = false;
  model.selection = m_selection;
  return model;
}

void KeyScanApp::Draw() {
  for (const PageText& text : keyscan_page(CurrentPage())) {
    // PageText.font indexes m_fonts directly, so Init must have opened every PageFont below
    // kPageFontCount.
    sdl_printf(m_fonts[text.font], m_renderer, nullptr, &text.color, 0, text.x, text.y, "%s", text.text.c_str());
  }
}

void KeyScanApp::Run() {
  // Drops button releases already queued, so a press made before the page opened cannot answer it.
  SDL_FlushEvent(SDL_JOYBUTTONUP);
  Uint32 next_draw = SDL_GetTicks();
  while (!IsDone()) {
    // Differences are taken as signed 32-bit values, so timing stays right when the tick counter
    // wraps, and a deadline already past waits 0 ms. Example: next_draw 1050 at tick 1020 waits 30
    // ms.
    const Sint32 wait = static_cast<Sint32>(next_draw - SDL_GetTicks());
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, wait > 0 ? wait : 0) != 0) HandleEvent(event);
    const Uint32 now = SDL_GetTicks();
    // Events that arrive sooner than the next deadline are handled without a redraw.
    if (static_cast<Sint32>(now - next_draw) >= 0) {
      SDL_RenderClear(m_renderer);
      Draw();
      SDL_RenderPresent(m_renderer);
      next_draw = now + kRedrawMs;
    }
  }
}

int barcode_main(KeyScanApp& app, keyscan& scanner, int argc, char** argv) {
  barcode_options options;
  if (!barcode_parse_options(argc, argv, &options)) return 0;
  // The scanner and the key store get the lower-cased name, while Init upper-cases it for display.
  for (char& c : options.name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  app.m_read = options.read;
  app.m_scan = options.scan;
  if (!app.Init(options.name.c_str(), options.expected_length)) return 0;

  // Burn and scan-and-read mode need a scanner thread; plain read does not.
  if (!options.read || options.scan) {
    scanner.name = options.name;
    scanner.expected_length = options.expected_length;
    scanner.read_mode = options.read;
    // A captureless lambda converts to the plain function pointer the scanner stores, and the
    // context pointer carries the app back to it.
    scanner.report = [](void* context, bool saved) { static_cast<KeyScanApp*>(context)->ReportResult(saved); };
    scanner.report_context = &app;
    app.m_scanner = &scanner;
    if (!keyscan_start(&scanner)) return 0;
  }
  if (options.read) app.ReadStoredValue(options.name.c_str());
  app.Run();
  // Stops and joins the thread before returning, because the thread holds pointers to app and
  // scanner.
  keyscan_stop(&scanner);
  return 0;
}
