// Assertions on log lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// `expected` appears in `lines` in this order; other lines may come between.
::testing::AssertionResult in_order(const std::vector<std::string>& lines,
                                    const std::vector<std::string>& expected);

bool contains(const std::vector<std::string>& lines, const std::string& text);
