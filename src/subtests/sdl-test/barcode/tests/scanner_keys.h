// Test support: the input events a USB barcode scanner sends for a label.
#pragma once

#include <linux/input.h>

#include <string>
#include <vector>

// Each character becomes a key press and release with their scan-code and
// report events: 'A'-'Z' with left Shift held (as scanners send upper case),
// 'a'-'z' and digits without it, '\r' Enter, '!' left Shift + 1, '@' right
// Shift + 2, ',' and '-' their own keys.
std::vector<input_event> scanner_keys(const std::string& text);
