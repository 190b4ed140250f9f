// Tests that fail while output is captured, for captured_output_test to run
// one at a time and read what reaches the real output.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "captured_output.h"

namespace {

// Writes to both streams before and after a non-fatal failure; the runner expects all four texts
// on the real standard output.
TEST(Sample, ExpectationFails) {
  CapturedOutput output;
  std::printf("printed before the failure\n");
  std::fprintf(stderr, "written on standard error\n");
  EXPECT_EQ(1 + 1, 3) << "the failure's own message";
  std::printf("printed after the failure\n");
}

// The failure is raised on a thread that did not create the capture.
TEST(Sample, AssertionFailsOnAnotherThread) {
  CapturedOutput output;
  std::printf("printed before the failure\n");
  std::thread([] { ADD_FAILURE() << "the failure's own message"; }).join();
}

// FAIL returns from the test body, so the capture ends in the destructor during that return.
TEST(Sample, FatalFailureInStandardErrorCapture) {
  CapturedStderr errors;
  std::fprintf(stderr, "written on standard error\n");
  FAIL() << "the failure's own message";
}

// The inner capture ends before the outer one, and the text of both must still appear.
TEST(Sample, FailureInNestedCaptures) {
  CapturedOutput outer;
  std::printf("printed before the failure\n");
  {
    CapturedStderr inner;
    std::fprintf(stderr, "written on standard error\n");
    ADD_FAILURE() << "the failure's own message";
  }
}

// Destructors never run here, so the message can appear only if it is written while the capture is
// active.
TEST(Sample, FailureInNestedCapturesThenNoEnd) {
  CapturedOutput outer;
  CapturedOutput inner;
  ADD_FAILURE() << "the failure's own message";
  for (;;) pause();  // the runner kills it
}

// A passing test: the runner checks that the captured line never reaches the real output.
TEST(Sample, Passes) {
  CapturedOutput output;
  std::printf("printed before the failure\n");
  EXPECT_EQ(output.text(), "printed before the failure\n");
}

void make_sanitizer_report() {
#if defined(__SANITIZE_ADDRESS__)
  // The volatile pointer makes the compiler really load it for the read after delete.
  int* volatile freed = new int[1];
  delete[] freed;
  std::printf("%d\n", freed[0]);
#elif defined(__SANITIZE_THREAD__)
  // Two threads that nothing orders: a race whatever the timing.
  static int shared_counter = 0;
  std::thread first([] { ++shared_counter; });
  std::thread second([] { ++shared_counter; });
  first.join();
  second.join();
#endif
}

TEST(Sample, SanitizerReport) {
  CapturedOutput output;
  make_sanitizer_report();
}

// The forked child inherits the redirected descriptors, and the report comes from the child.
TEST(Sample, SanitizerReportInForkedChild) {
  CapturedOutput output;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    make_sanitizer_report();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
}

}  // namespace
