// A failure while output is captured must reach the real output, with what
// was captured.
#include "captured_output.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "program_run.h"

namespace {

using std::chrono::seconds;

// Must match the text the sample attaches to each of its failures.
const char* const kMessage = "the failure's own message";

struct Case {
  const char* test;
  std::vector<std::string> shown;  // on the sample's standard output
};

// Lets gtest print a case by its test name instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.test; }

class CapturedFailure : public testing::TestWithParam<Case> {};

TEST_P(CapturedFailure, ShowsTheMessageAndTheCapturedText) {
  const Case& c = GetParam();
  // CAPTURE_FAILURE_SAMPLE is passed as argv[0], which ProgramRun starts as a path; the filter
  // runs exactly one sample test.
  ProgramRun run({CAPTURE_FAILURE_SAMPLE, std::string("--gtest_filter=Sample.") + c.test});
  // A gtest program exits with 1 when a test failed; a timeout yields no value and so also fails
  // the comparison.
  ASSERT_EQ(run.wait_exit(seconds(60)), 1) << run.out() << run.err();
  for (const std::string& text : c.shown) {
    // Only standard output is searched, because the failure message and the captured text must
    // reach the real standard output.
    EXPECT_NE(run.out().find(text), std::string::npos) << "no \"" << text << "\" in:\n" << run.out();
  }
}

// Each parameter is named after its sample test, and these names are valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Captures, CapturedFailure,
    testing::Values(
        Case{"ExpectationFails",
             {kMessage, "printed before the failure", "written on standard error", "printed after the failure"}},
        Case{"AssertionFailsOnAnotherThread", {kMessage, "printed before the failure"}},
        Case{"FatalFailureInStandardErrorCapture", {kMessage, "written on standard error"}},
        Case{"FailureInNestedCaptures", {kMessage, "printed before the failure", "written on standard error"}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.test); });

// The sample never ends, so finding the message proves it appears while the capture is still
// active; the kill ends the sample at once.
TEST(CapturedOutputFailure, MessageIsShownBeforeTheTestEnds) {
  ProgramRun run({CAPTURE_FAILURE_SAMPLE, "--gtest_filter=Sample.FailureInNestedCapturesThenNoEnd"});
  EXPECT_TRUE(run.wait_for_out(kMessage, seconds(60))) << run.out();
  run.signal(SIGKILL);
}

// Exit status 0, and the text captured during the passing test must not reach the real output.
TEST(CapturedOutputFailure, PassingTestShowsNothingCaptured) {
  ProgramRun run({CAPTURE_FAILURE_SAMPLE, "--gtest_filter=Sample.Passes"});
  ASSERT_EQ(run.wait_exit(seconds(60)), 0) << run.out() << run.err();
  EXPECT_EQ(run.out().find("printed before the failure"), std::string::npos) << run.out();
}

class CapturedSanitizerReport : public testing::TestWithParam<const char*> {};

TEST_P(CapturedSanitizerReport, ReachesStandardError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#if defined(__SANITIZE_ADDRESS__)
  const std::string first_line = "ERROR: AddressSanitizer: heap-use-after-free";
#else
  const std::string first_line = "WARNING: ThreadSanitizer: data race";
#endif
  ProgramRun run({CAPTURE_FAILURE_SAMPLE, std::string("--gtest_filter=Sample.") + GetParam()});
  // Any exit status is accepted; it is only required that the sample end within the timeout.
  ASSERT_TRUE(run.wait_exit(seconds(60)).has_value()) << run.out() << run.err();
  // The report itself, with the sample's frames: its summary line and the
  // closing count alone name the tool too.
  const std::string err = run.err();
  // The frames are searched from the report's first line onward, so stack frames printed earlier
  // do not count.
  const size_t report = err.find(first_line);
  ASSERT_NE(report, std::string::npos) << err;
  // Matches a stack-frame line, a newline, spaces and then "#" with a number, that names a
  // location in the sample's own source file.
  EXPECT_TRUE(std::regex_search(err.substr(report), std::regex(R"(\n +#[0-9]+ .*capture_failure_sample\.cpp:)")))
      << err;
#else
  // Without a sanitizer there is no report to look for.
  GTEST_SKIP() << "built without a sanitizer";
#endif
}

INSTANTIATE_TEST_SUITE_P(Captures, CapturedSanitizerReport,
                         testing::Values("SanitizerReport", "SanitizerReportInForkedChild"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
