// The version a lamp is registered with and whether it needs an update.
#include "firmware_version.h"

#include <gtest/gtest.h>

#include <string>

#include "support/log_capture.h"

namespace {

struct VersionCase {
  const char* reported;
  const char* kept;     // after the fix-up
  int compared;         // compare_firmware_version of the reported text
  bool needs_update;    // compare_firmware_version of the kept text >= 1
};

TEST(FirmwareVersion, FixUpAndComparisonAgainstTheLatest) {
  const VersionCase cases[] = {
      {"1.4.1", "1.4.1", 0, false},
      {"1.4.0", "1.4.0", 1, true},
      {"0.9.9", "0.9.9", 1, true},
      {"2.0.0", "2.0.0", -1, false},   // newer counts as latest
      {"1.4.2", "1.4.2", -1, false},
      {"1.10.0", "0.5.0", -1, true},   // a part above 9 is unusable
      {"", "0.5.0", 1, true},          // old firmware sends none
      {"1.4", "0.5.0", 1, true},       // unreadable: treated as the fallback
      {"v1.4.1", "0.5.0", 1, true},
      {"-1.4.1", "0.5.0", 1, true},    // negative parts are out of range too
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.reported);
    LogCapture log;
    const std::string kept = fix_firmware_version(c.reported);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(compare_firmware_version(c.reported), c.compared);
    EXPECT_EQ(compare_firmware_version(kept) >= 1, c.needs_update);
    EXPECT_EQ(log.count(std::string("fixed firmware version: ") + c.kept), 1u);
  }
}

TEST(FirmwareVersion, PartsAreLoggedOnlyWhenReadable) {
  LogCapture log;
  fix_firmware_version("1.10.0");
  fix_firmware_version("garbage");
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"major: 1, minor: 10, patch: 0",
                                                   "fixed firmware version: 0.5.0",
                                                   "fixed firmware version: 0.5.0"}));
}

}  // namespace
