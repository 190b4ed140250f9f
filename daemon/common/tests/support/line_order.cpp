/*
 * Checks captured log lines for expected texts: in_order matches the expected texts as an ordered
 * subsequence of the lines, and contains tests exact membership.
 */
#include "line_order.h"

#include <algorithm>

::testing::AssertionResult in_order(const std::vector<std::string>& lines,
                                    const std::vector<std::string>& expected) {
  size_t next = 0;
  for (const std::string& line : lines) {
    // Matching is greedy, and each line advances at most one expected text, so lines {a,b,a}
    // satisfy expected {a,a} but lines {a} do not.
    if (next < expected.size() && line == expected[next]) ++next;
  }
  if (next == expected.size()) return ::testing::AssertionSuccess();
  std::string all;
  for (const std::string& line : lines) all += "\n  " + line;
  return ::testing::AssertionFailure() << "missing \"" << expected[next] << "\" in order; lines:"
                                       << all;
}

bool contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}
