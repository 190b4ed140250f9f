// The one table scripts/bench.sh prints: every program writes its rows to
// standard output in this form, progress and diagnostics to standard error.
#pragma once

#include <string>

namespace bench {

// "| what | figure | floor | ratio | goal |"; empty cells read "-".
void print_row(const std::string& what, const std::string& figure, const std::string& floor = "",
               const std::string& ratio = "", const std::string& goal = "");

// Fixed-point texts: "12.3 µs", "1.24 ms", "0.53", "x1.18".
std::string micros(double nanoseconds);
std::string millis(double nanoseconds);
std::string number(double value, int decimals);
std::string ratio(double value, double floor);

}  // namespace bench
