// linekit_pins as a program against the fixture double, at real timing
// (one check takes about 7 s).
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "board_tree.h"
#include "dsub_fixture.h"
#include "program_run.h"

namespace {

using namespace std::chrono_literals;

// Generous: a check is 34 frames of at least 200 ms each.
constexpr auto kRunLimit = 120s;

// The output of one check: all 16 lines driven at 0, then all at 1, each named by the GPIO the
// fixture senses it on. That gives 32 "pin:" lines.
std::string pin_lines() {
  std::string out;
  for (int value = 0; value <= 1; ++value) {
    for (int line = 0; line < 16; ++line) {
      out += "pin: " + std::to_string(dsub_fixture_sense_gpio(line)) + ", value: " + std::to_string(value) + "\n";
    }
  }
  return out;
}

// False when tail is longer than text.
bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Searching again from at + 1 also counts occurrences that overlap.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The data of each DRIVE frame in the order sent, one per driven step, so one check gives 32.
std::vector<uint16_t> drive_masks(const DsubFixture& fixture) {
  std::vector<uint16_t> out;
  for (const dsub_frame& f : fixture.frames()) {
    if (f.cmd == DSUB_CMD_DRIVE) out.push_back(f.data);
  }
  return out;
}

// A board tree with the fixture double started in it.
struct Bench {
  // fixture is declared after tree, so the tree exists when its root is passed in. start() brings
  // the double up before any program is run.
  explicit Bench(const DsubFixtureOptions& options) : fixture(tree.root(), options) { fixture.start(); }
  BoardTree tree;
  DsubFixture fixture;
};

DsubFixtureOptions with_rechecks(int count) {
  DsubFixtureOptions options;
  options.rechecks_after_result = count;
  return options;
}

// With "1" the program makes a single run. The recheck the double queues after the result must not
// start a second check, and the exit code is 0.
TEST(PinsProgram, SingleRunPassesAndEndsEvenWhenARecheckFollows) {
  Bench bench(with_rechecks(1));
  const DsubFixture& fixture = bench.fixture;
  ProgramRun run({LINEKIT_PINS, "1"});
  ASSERT_EQ(run.wait_exit(kRunLimit), 0) << run.out();

  const std::string out = run.out();
  // rfind with position 0 matches only at the start, so the output must begin with these two
  // lines.
  EXPECT_EQ(out.rfind("send check ready cmd.\nd-sub dev is ready.\n", 0), 0u) << out;
  EXPECT_NE(out.find(pin_lines() + "check pin PASS.\n"), std::string::npos) << out;
  EXPECT_TRUE(ends_with(out, "check pin PASS.\n*** D-SUB TEST EXIT ***\nResult: Success")) << out;
  EXPECT_EQ(count(out, "pin: "), 32u);

  EXPECT_EQ(fixture.results(), std::vector<uint16_t>{1});
  // Report 0x0000: no line is marked broken.
  EXPECT_EQ(fixture.reports(), std::vector<uint16_t>{0x0000});
  EXPECT_EQ(drive_masks(fixture).size(), 32u);
  EXPECT_TRUE(fixture.wait_lines_released(10s));
  EXPECT_EQ(fixture.violations(), std::vector<std::string>{});
}

// Report 0x0210 is bit 4 (0x0010) plus bit 9 (0x0200), one bit per broken line, and the exit code
// is 1.
TEST(PinsProgram, SingleRunFailsOnBrokenLines) {
  DsubFixtureOptions options;
  options.lines[4] = LineBehaviour::kStuckHigh;
  options.lines[9] = LineBehaviour::kInverted;
  Bench bench(options);
  const DsubFixture& fixture = bench.fixture;
  ProgramRun run({LINEKIT_PINS, "1"});
  ASSERT_EQ(run.wait_exit(kRunLimit), 1) << run.out();

  const std::string out = run.out();
  EXPECT_TRUE(ends_with(out,
                        "*** check pin NG. ***\n*** error pin: 4 ***\n*** error pin: 9 ***\n"
                        "*** D-SUB TEST EXIT ***\nResult: Failed"))
      << out;
  EXPECT_NE(out.find("pin: 117, value: 1\n"), std::string::npos) << out;  // line 9 driven
  EXPECT_EQ(fixture.results(), std::vector<uint16_t>{0});
  EXPECT_EQ(fixture.reports(), std::vector<uint16_t>{0x0210});
  EXPECT_EQ(fixture.violations(), std::vector<std::string>{});
}

// Without "1" the program keeps serving. The recheck queued right after the first result runs a
// second full check, and only SIGTERM ends it.
TEST(PinsProgram, ARecheckRightAfterTheResultRunsASecondCheck) {
  Bench bench(with_rechecks(1));
  const DsubFixture& fixture = bench.fixture;
  ProgramRun run({LINEKIT_PINS});
  ASSERT_TRUE(fixture.wait_reports(2, kRunLimit)) << run.out();
  EXPECT_TRUE(fixture.wait_lines_released(10s));
  run.signal(SIGTERM);
  // ProgramRun reports death by a signal as 128 plus the signal number.
  EXPECT_EQ(run.wait_exit(30s), 128 + SIGTERM);

  const std::string out = run.out();
  EXPECT_EQ(count(out, "check pin PASS.\n"), 2u) << out;
  // No "Result:" line is printed, since the program never ended on its own.
  EXPECT_EQ(out.find("Result:"), std::string::npos) << out;
  EXPECT_EQ(fixture.results(), (std::vector<uint16_t>{1, 1}));
  // 64 is two checks of 32 drive frames each.
  EXPECT_EQ(drive_masks(fixture).size(), 64u);
  EXPECT_EQ(fixture.violations(), std::vector<std::string>{});
}

// The double never answers ready. The test waits up to 60 s for three ready queries, then ends the
// program, which never got past the query.
TEST(PinsProgram, AFixtureThatIsNotReadyIsAskedAgainEverySecond) {
  DsubFixtureOptions options;
  options.ready = false;
  Bench bench(options);
  const DsubFixture& fixture = bench.fixture;
  ProgramRun run({LINEKIT_PINS, "1"});
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (fixture.ready_queries() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(fixture.ready_queries(), 3);
  // Between two queries, so that the last one is judged whole.
  EXPECT_TRUE(fixture.wait_lines_released(10s));
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(30s), 128 + SIGTERM);
  const std::string out = run.out();
  EXPECT_GE(count(out, "send check ready cmd.\n"), 3u) << out;
  EXPECT_EQ(out.find("d-sub dev is ready."), std::string::npos) << out;
  EXPECT_EQ(out.find("Result:"), std::string::npos) << out;
  // No check started, so no line was driven.
  EXPECT_TRUE(drive_masks(fixture).empty());
  EXPECT_EQ(fixture.violations(), std::vector<std::string>{});
}

}  // namespace
