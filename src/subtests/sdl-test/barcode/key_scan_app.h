// The serial-number barcode test: writes a key (the serial number, say) into
// the key store from a USB barcode scanner, reads it back for checking, or
// both, on a full-screen bilingual page drawn with the text module.
#pragma once

#include "key_store.h"
#include "keyscan.h"
#include "sdl_printf.h"
#include "test_app.h"

#include <SDL.h>

#include <mutex>
#include <string>
#include <vector>

struct barcode_options {
  std::string name;         // -k, as given
  int expected_length = 0;  // -l; 0 when not given or not a number above 0
  bool read = false;        // -r
  bool scan = false;        // -s
};

// Reads the command line ("k::l::rs", values attached to their letter). False
// after the usage text on standard error when the combination is not one of
// burn (-k -l), read (-k -r) or scan-and-read (-k -l -r -s).
bool barcode_parse_options(int argc, char** argv, barcode_options* options);

// The page's three text sizes.
enum PageFont { kFontLarge, kFontTitle, kFontSmall, kPageFontCount };

struct PageText {
  PageFont font;
  SDL_Color color;
  int x;
  int y;
  std::string text;
};

// What the page depends on at one redraw.
struct PageModel {
  bool read = false;                // read or scan-and-read mode
  bool scan = false;                // scan-and-read (with `read`)
  const char* name = "";            // upper-cased key name
  const char* readValue = nullptr;  // value read at start, null when none
  bool selection = false;           // true = Yes
  Uint32 elapsedMs = 0;
  keyscan_view scanner = {SCAN_UNKNOWN, {}};  // burn and scan-and-read
};

// The texts of the page, in drawing order.
std::vector<PageText> keyscan_page(const PageModel& model);

// Whether the page offers the Yes/No choice.
bool keyscan_choice_shown(const PageModel& model);

class KeyScanApp : public TestApp {
 public:
  KeyScanApp();
  ~KeyScanApp();

  // The upper-cased key name.
  const char* GetName() override;
  // The result line, once: the first of the page and the scanner thread to
  // report ends the run, later reports are dropped.
  void ReportResult(bool ok) override;

  // Keeps the expected length and the upper-cased name (31 characters at
  // most), opens SDL, the window, the renderer, the text module and the
  // fonts. False after writing why on standard error.
  bool Init(const char* name, int expectedLength);
  // The value of `name` in the key store becomes the read value; a key that
  // cannot be read leaves none.
  void ReadStoredValue(const char* name);
  // Events and redraws every 50 ms until a result is reported.
  void Run();
  void HandleEvent(const SDL_Event& event);
  // What the page shows now. Where it offers no choice to make, the
  // selection goes back to No: a choice made before does not carry over.
  PageModel CurrentPage();
  void Draw();
  bool IsDone();

  bool m_selection = false;
  Uint32 m_startTicks;
  char m_name[32] = {};
  int m_expectedLength = 0;
  const char* m_readValue = nullptr;
  sdl_printf_font* m_fonts[kPageFontCount] = {};
  bool m_scan = false;           // -s
  bool m_read = false;           // -r
  keyscan* m_scanner = nullptr;  // shown in burn and scan-and-read mode

 private:
  std::mutex m_doneLock;  // m_done is also set from the scanner thread
  // One byte more than the store fills, so the value is always terminated.
  char m_valueBuffer[KEY_DATA_MAX + 1] = {};
};

// The program: options, start-up, the scanner thread, the page, and the
// scanner thread stopped and joined before it returns. Always 0.
int barcode_main(KeyScanApp& app, keyscan& scanner, int argc, char** argv);
