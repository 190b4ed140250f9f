// Command line: values attached to their letters, three valid combinations,
// the usage text for everything else.
#include "key_scan_app.h"

#include <gtest/gtest.h>

#include "captured_output.h"

#include <string>
#include <utility>
#include <vector>

namespace {

constexpr char kUsage[] =
    "Invalid parameters\nUsage:\n\tlinekit_barcode -ksn -l9\n\tlinekit_barcode -ksn -r\n"
    "\tscan&read :  linekit_barcode -ksn -l9 -r -s\n";

const std::string kForty(40, 'k');

struct OptionCase {
  std::vector<std::string> args;
  bool valid;
  std::string name;
  int length;
  bool read;
  bool scan;
};

// Test lists show a case as its command line.
void PrintTo(const OptionCase& c, std::ostream* os) {
  if (c.args.empty()) *os << "(no options)";
  for (const std::string& arg : c.args) *os << (&arg == &c.args.front() ? "" : " ") << arg;
}

OptionCase invalid(std::vector<std::string> args) { return {std::move(args), false, "", 0, false, false}; }

class BarcodeOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(BarcodeOptions, ParsesOrPrintsUsage) {
  const OptionCase& c = GetParam();
  std::vector<std::string> words = {"linekit_barcode"};
  words.insert(words.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  CapturedStderr err;
  barcode_options options;
  const bool valid = barcode_parse_options(static_cast<int>(words.size()), argv.data(), &options);
  const std::string text = err.text();
  err.restore();

  ASSERT_EQ(valid, c.valid);
  if (!valid) {
    EXPECT_EQ(text, kUsage);
    return;
  }
  EXPECT_EQ(text, "");
  EXPECT_EQ(options.name, c.name);
  EXPECT_EQ(options.expected_length, c.length);
  EXPECT_EQ(options.read, c.read);
  EXPECT_EQ(options.scan, c.scan);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BarcodeOptions,
    ::testing::Values(
        // Burn, read, scan-and-read.
        OptionCase{{"-ksn", "-l9"}, true, "sn", 9, false, false},
        OptionCase{{"-ksn", "-r"}, true, "sn", 0, true, false},
        OptionCase{{"-ksn", "-l9", "-r", "-s"}, true, "sn", 9, true, true},
        OptionCase{{"-s", "-r", "-l12", "-kSerial_2"}, true, "Serial_2", 12, true, true},
        // -r without -s reads whatever the length; -s without -r is burn.
        OptionCase{{"-ksn", "-l9", "-r"}, true, "sn", 9, true, false},
        OptionCase{{"-ksn", "-l9", "-s"}, true, "sn", 9, false, true},
        // The name is kept whole here; the page and the store limit it.
        OptionCase{{"-k" + kForty, "-l9"}, true, kForty, 9, false, false},
        OptionCase{{"-k../x", "-l9"}, true, "../x", 9, false, false},
        // A letter whose value is not attached counts as not given.
        invalid({"-k", "sn", "-l9"}),
        invalid({"-ksn", "-l", "9"}),
        invalid({"-k", "-l9"}),
        invalid({"-ksn"}),
        invalid({"-l9"}),
        invalid({"-r"}),
        invalid({}),
        // Scan-and-read needs a length; a length is a decimal number above 0.
        invalid({"-ksn", "-r", "-s"}),
        invalid({"-ksn", "-l0"}),
        invalid({"-ksn", "-l-9"}),
        invalid({"-ksn", "-l9x"}),
        invalid({"-ksn", "-l99999999999"}),
        // Unknown letters and stray words.
        invalid({"-ksn", "-l9", "-x"}),
        invalid({"-ksn", "-l9", "extra"})));

}  // namespace
