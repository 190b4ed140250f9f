/*
 * Formats figures and writes the result rows; empty cells print as "-", including ratio's empty
 * text for a missing floor.
 */
#include "bench_table.h"

#include <cstdio>

namespace bench {

namespace {
std::string cell(const std::string& text) { return text.empty() ? "-" : text; }
}  // namespace

void print_row(const std::string& what, const std::string& figure, const std::string& floor,
               const std::string& ratio_text, const std::string& goal) {
  std::printf("| %s | %s | %s | %s | %s |\n", what.c_str(), cell(figure).c_str(), cell(floor).c_str(),
              cell(ratio_text).c_str(), cell(goal).c_str());
  // Flushes so each row is written at once, even into a pipe.
  std::fflush(stdout);
}

std::string number(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Two decimals below 10 µs: 1234 ns gives "1.23 µs", 12345 ns gives "12.3 µs".
std::string micros(double nanoseconds) { return number(nanoseconds / 1e3, nanoseconds < 1e4 ? 2 : 1) + " µs"; }

std::string millis(double nanoseconds) { return number(nanoseconds / 1e6, 3) + " ms"; }

std::string ratio(double value, double floor) {
  // Avoids dividing by a zero floor; otherwise 1.5 over 1.2 gives "x1.25".
  if (floor <= 0) return "";
  return "x" + number(value / floor, 2);
}

}  // namespace bench
