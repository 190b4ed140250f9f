// Reading the firmware pass phrase setting.
#include "firmware_pass_phrase.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "board_tree.h"
#include "support/log_capture.h"

namespace {

// The warning logged whenever no usable phrase is loaded, also after a length warning.
const char* const kNotSet = "firmware pass phrase not set";

// Each row writes the setting file, except for "missing", and expects the first line without its
// newline plus the warnings in order. A phrase of exactly kMaxFirmwarePassPhrase bytes is accepted
// with or without a newline; one more byte discards it with a length warning followed by the
// not-set warning.
TEST(FirmwarePassPhrase, FirstLineOfTheSettingFile) {
  const std::string longest(kMaxFirmwarePassPhrase, 'q');
  const struct {
    const char* name;
    std::string content;  // nothing written when "missing"
    std::string phrase;
    std::vector<std::string> warnings;
  } cases[] = {
      {"missing", "", "", {kNotSet}},
      {"empty", "", "", {kNotSet}},
      {"only a newline", "\n", "", {kNotSet}},
      {"one line", "test-phrase-not-real\n", "test-phrase-not-real", {}},
      {"no newline at the end", "test-phrase-not-real", "test-phrase-not-real", {}},
      {"further lines ignored", "test-phrase-not-real\nsecond\n", "test-phrase-not-real", {}},
      {"longest accepted", longest + "\n", longest, {}},
      {"longest accepted without newline", longest, longest, {}},
      {"one byte too long", longest + "q\n", "",
       {"firmware pass phrase longer than 256 bytes: ignored", kNotSet}},
      {"far too long", std::string(5000, 'q'), "",
       {"firmware pass phrase longer than 256 bytes: ignored", kNotSet}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoardTree board;
    // The file is written with mode 0600.
    if (std::string(c.name) != "missing") board.write(kFirmwarePassPhrasePath, c.content, 0600);
    LogCapture log;
    EXPECT_EQ(load_firmware_pass_phrase(), c.phrase);
    std::vector<std::string> warnings;
    for (const LogLine& line : log.lines()) {
      // Every captured line must be at LOG_WARNING priority.
      EXPECT_EQ(line.priority, LOG_WARNING) << line.text;
      warnings.push_back(line.text);
    }
    EXPECT_EQ(warnings, c.warnings);
  }
}

// A FIFO and a directory at the setting's path both yield an empty phrase; the FIFO has no writer,
// so a blocking open would hang the test.
TEST(FirmwarePassPhrase, SomethingElseInThePlaceOfTheFileIsRefusedAtOnce) {
  BoardTree board;
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "fifo" : "folder");
    // The path is cleared each round so the FIFO does not remain for the directory round.
    board.remove(kFirmwarePassPhrasePath);
    if (fifo) {
      board.make_fifo(kFirmwarePassPhrasePath);  // no writer: opening must not wait
    } else {
      // Writing a file inside the path makes the path a directory.
      board.write(std::string(kFirmwarePassPhrasePath) + "/inside", "x");
    }
    LogCapture log;
    EXPECT_EQ(load_firmware_pass_phrase(), "");
    EXPECT_EQ(log.count(kNotSet), 1u);
    EXPECT_EQ(log.lines().size(), 2u);  // what was wrong, then the line above
  }
}

}  // namespace
