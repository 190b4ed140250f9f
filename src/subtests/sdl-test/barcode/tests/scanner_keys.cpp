/*
 * Turns a label string into the evdev events a keyboard-style USB scanner sends. Each key change
 * becomes three events: a scan-code event, the key event and a report. Each character is a press
 * then a release, wrapped in a Shift press and release when the character needs one. A character
 * without a mapping throws, so a test never types less than its string.
 */
#include "scanner_keys.h"

#include <stdexcept>

namespace {

// Indexed by c - 'A' or c - 'a'. A table is needed because the evdev letter codes follow the
// keyboard layout, not the alphabet.
constexpr unsigned short kLetters[] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                       KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                       KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
// Indexed by c - '0'. In evdev KEY_0 comes after KEY_9, so the digits cannot be reached by adding
// an offset.
constexpr unsigned short kDigits[] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};

void add(std::vector<input_event>& events, unsigned short type, unsigned short code, int value) {
  input_event event{};
  event.type = type;
  event.code = code;
  event.value = value;
  events.push_back(event);
}

// value is 1 for a press and 0 for a release. Every key change carries its scan-code event first
// and a SYN_REPORT last, the same way for each key.
void key(std::vector<input_event>& events, unsigned short code, int value) {
  add(events, EV_MSC, MSC_SCAN, 0x70000 + code);
  add(events, EV_KEY, code, value);
  add(events, EV_SYN, SYN_REPORT, 0);
}

}  // namespace

std::vector<input_event> scanner_keys(const std::string& text) {
  std::vector<input_event> events;
  for (char c : text) {
    unsigned short code = 0;
    unsigned short shift = 0;
    if (c >= 'A' && c <= 'Z') {
      code = kLetters[c - 'A'];
      shift = KEY_LEFTSHIFT;
    } else if (c >= 'a' && c <= 'z') {
      code = kLetters[c - 'a'];
    } else if (c >= '0' && c <= '9') {
      code = kDigits[c - '0'];
    } else if (c == '\r') {
      code = KEY_ENTER;
    } else if (c == '!') {
      code = KEY_1;
      shift = KEY_LEFTSHIFT;
    } else if (c == '@') {
      code = KEY_2;
      shift = KEY_RIGHTSHIFT;
    } else if (c == ',') {
      code = KEY_COMMA;
    } else if (c == '-') {
      code = KEY_MINUS;
    } else {
      throw std::invalid_argument("no key for this character");
    }
    // Shift goes down before the key and up after it, so the key's press and release both arrive
    // while Shift is held.
    if (shift != 0) key(events, shift, 1);
    key(events, code, 1);
    key(events, code, 0);
    if (shift != 0) key(events, shift, 0);
  }
  return events;
}
