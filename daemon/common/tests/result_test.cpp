/*
 * Checks the two code mappings against fixed tables, and the rule Result's setters keep: a value
 * is held only while the result is a success, and set_ok restores the "Success" message.
 */
#include "result.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Each gRPC status from 0 to 16 has its own row; -1 and 1000 check that statuses outside that
// range get 13, the same code as the in-range statuses 4, 6 to 9, 11, 13, 15 and 16.
TEST(ResultMapping, GrpcStatusTable) {
  const std::vector<std::pair<int, int>> table = {
      {0, 0},   {1, 10},  {2, 16},  {3, 4},   {4, 13},  {5, 12},  {6, 13},  {7, 13}, {8, 13},
      {9, 13},  {10, 11}, {11, 13}, {12, 15}, {13, 13}, {14, 14}, {15, 13}, {16, 13}, {-1, 13},
      {1000, 13},
  };
  for (const auto& [status, code] : table) {
    EXPECT_EQ(map_grpc_status(status), code) << "gRPC status " << status;
  }
}

// Reply codes 0 to 8 pass through unchanged; 9, 12, 16 and the largest uint32 show that every code
// from 9 upward gives 16.
TEST(ResultMapping, ReplyCodeTable) {
  const std::vector<std::pair<uint32_t, int>> table = {
      {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8},
      {9, 16}, {12, 16}, {16, 16}, {4294967295u, 16},
  };
  for (const auto& [reply, code] : table) {
    EXPECT_EQ(map_reply_code(reply), code) << "reply code " << reply;
  }
}

// Both set_ok and set_error drop a value set before them. Copying an ok_with result leaves the
// source's value in place.
TEST(ResultValue, SettersKeepTheInvariants) {
  Result<std::string> r;
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.message, "Success");
  EXPECT_FALSE(r.value.has_value());

  r.set_value("channel");
  ASSERT_TRUE(r.value.has_value());
  r.set_ok();
  EXPECT_EQ(r.code, SUCCESS);
  EXPECT_EQ(r.message, "Success");
  EXPECT_FALSE(r.value.has_value());

  r.set_value("again");
  r.set_error(SYSTEM_ERROR, "recv: Connection reset by peer");
  EXPECT_EQ(r.code, 6);
  EXPECT_EQ(r.message, "recv: Connection reset by peer");
  EXPECT_FALSE(r.value.has_value());
  EXPECT_THROW((void)r.value.value(), std::bad_optional_access);

  const auto copy = Result<std::string>::ok_with("v");
  Result<std::string> moved = copy;
  EXPECT_EQ(*moved.value, "v");
  EXPECT_EQ(*copy.value, "v");
}

}  // namespace
