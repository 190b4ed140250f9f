// The check against a model of the fixture's lines (send, read and the
// settling wait put in by the test), and the handling of fixture frames.
#include "d_sub.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "captured_output.h"
#include "dsub_fixture.h"

namespace {

// One frame the check sent, with the stop flag as it was at that moment, so tests can check
// ordering.
struct Sent {
  int cmd;
  int data;
  int stop_flag;  // d_sub_test_stop when the frame went out
};

// The fixture and its 16 lines, as the check sees them.
struct LineModel {
  // Per-line behaviour; dsub_line_level gives the level read for a line, given whether its bit is
  // driven.
  std::array<LineBehaviour, 16> lines;
  // The last mask sent with DSUB_CMD_DRIVE; reads follow it until the next drive frame.
  uint16_t mask = 0;
  std::vector<Sent> sent;
  // Every settling wait requested, in ms.
  std::vector<int> waits;

  // Records each frame and reports that a full frame was written.
  static int send(void* ctx, int cmd, int data) {
    auto* self = static_cast<LineModel*>(ctx);
    self->sent.push_back({cmd, data, d_sub_test_stop.load()});
    if (cmd == DSUB_CMD_DRIVE) self->mask = static_cast<uint16_t>(data);
    return DSUB_FRAME_SIZE;
  }
  // Maps the GPIO back to its connector line through dsub_fixture_sense_gpio; a read of any other
  // GPIO fails the test and returns 0.
  static int read(void* ctx, int gpio) {
    auto* self = static_cast<LineModel*>(ctx);
    for (int line = 0; line < 16; ++line) {
      if (dsub_fixture_sense_gpio(line) == gpio) {
        return dsub_line_level(self->lines[line], (self->mask >> line) & 1);
      }
    }
    ADD_FAILURE() << "read of gpio " << gpio << ", not a sense line";
    return 0;
  }
  static void delay(void* ctx, int ms) { static_cast<LineModel*>(ctx)->waits.push_back(ms); }
};

// Builds the expected error lines, one per listed line, in the given order.
std::string error_lines(std::initializer_list<int> lines) {
  std::string out;
  for (int line : lines) out += "*** error pin: " + std::to_string(line) + " ***\n";
  return out;
}

TEST(DsubCheck, LineModels) {
  const LineBehaviour good = LineBehaviour::kGood;
  struct Case {
    const char* what;
    std::vector<std::pair<int, LineBehaviour>> faults;
    int rc;
    int result;  // cmd 4 data
    int report;  // cmd 3 data
    std::string out;
  };
  std::string all_lines;
  for (int i = 0; i < 16; ++i) all_lines += error_lines({i});
  const Case cases[] = {
      {"all good", {}, 0, 1, 0x0000, "check pin PASS.\n"},
      // Read low when driven: not an error pin, but it never read high.
      {"line 3 stuck at 0", {{3, LineBehaviour::kStuckLow}}, -1, 0, 0x0000, "*** check pin NG. ***\n"},
      {"line 5 stuck at 1", {{5, LineBehaviour::kStuckHigh}}, -1, 0, 0x0020,
       "*** check pin NG. ***\n" + error_lines({5})},
      // In neither mask; the masks are still equal, yet the line is broken.
      {"line 7 inverted", {{7, LineBehaviour::kInverted}}, -1, 0, 0x0080,
       "*** check pin NG. ***\n" + error_lines({7})},
      {"first and last lines stuck at 1", {{0, LineBehaviour::kStuckHigh}, {15, LineBehaviour::kStuckHigh}},
       -1, 0, 0x8001, "*** check pin NG. ***\n" + error_lines({0, 15})},
      {"no line reads low", {}, -1, 0, 0xFFFF, "*** check pin NG. ***\n" + all_lines},
  };
  for (const Case& c : cases) {
    LineModel model;
    // Only the last case sets every line stuck high; every other case starts all good and then
    // applies its faults.
    model.lines.fill(std::string(c.what) == "no line reads low" ? LineBehaviour::kStuckHigh : good);
    for (const auto& [line, behaviour] : c.faults) model.lines[line] = behaviour;
    const d_sub_io io = {LineModel::send, LineModel::read, LineModel::delay, &model};
    // Cleared before each run, so the test can see the check set it to 1.
    d_sub_test_stop = 0;
    CapturedOutput out;
    EXPECT_EQ(d_sub_check_pin_io(&io), c.rc) << c.what;
    EXPECT_EQ(out.text(), c.out) << c.what;
    EXPECT_EQ(d_sub_test_stop.load(), 1) << c.what;

    // Lines driven one more at a time, then released one at a time, each
    // read after a 50 ms wait; then the result, then the report.
    std::vector<int> masks;
    // (2 << i) - 1 sets bits 0 through i: i = 0 gives 0x0001 and i = 15 gives 0xFFFF, so the lines
    // are driven one more at a time.
    for (int i = 0; i < 16; ++i) masks.push_back((2 << i) - 1);
    // Bits 0 through j are then released: j = 0 gives 0xFFFE and j = 15 gives 0x0000.
    for (int j = 0; j < 16; ++j) masks.push_back(0xFFFF & ~((2 << j) - 1));
    // 32 drive frames plus the result and the report make 34 frames.
    ASSERT_EQ(model.sent.size(), 34u) << c.what;
    for (size_t k = 0; k < masks.size(); ++k) {
      EXPECT_EQ(model.sent[k].cmd, DSUB_CMD_DRIVE) << c.what << " frame " << k;
      EXPECT_EQ(model.sent[k].data, masks[k]) << c.what << " frame " << k;
    }
    // One 50 ms wait per drive frame, 32 in all.
    EXPECT_EQ(model.waits, std::vector<int>(32, 50)) << c.what;
    EXPECT_EQ(model.sent[32].cmd, DSUB_CMD_RESULT) << c.what;
    EXPECT_EQ(model.sent[32].data, c.result) << c.what;
    // Stopped before the result left, so an instant recheck is not undone.
    EXPECT_EQ(model.sent[32].stop_flag, 1) << c.what;
    EXPECT_EQ(model.sent[33].cmd, DSUB_CMD_REPORT) << c.what;
    EXPECT_EQ(model.sent[33].data, c.report) << c.what;
  }
}

TEST(DsubFrames, FixtureFramesSetTheFlags) {
  using Bytes = std::vector<uint8_t>;
  auto frame = [](uint16_t cmd, uint16_t data) {
    Bytes b(DSUB_FRAME_SIZE);
    dsub_frame_encode(cmd, data, b.data());
    return b;
  };
  // Two frames in one chunk, a recheck followed by a ready answer; only the recheck should act.
  Bytes two = frame(DSUB_CMD_RECHECK, 0);
  const Bytes ready = frame(DSUB_CMD_READY, DSUB_READY_CODE);
  two.insert(two.end(), ready.begin(), ready.end());
  Bytes bad_tail = frame(DSUB_CMD_RECHECK, 0);
  // Changes the tail's high byte from 0x2A, so the parse rejects the chunk.
  bad_tail[7] = 0x2B;

  struct Case {
    const char* what;
    Bytes chunk;
    int ready_before, stop_before;
    int ready_after, stop_after;
    const char* out;
  };
  // Each case sets both flags first and checks what the chunk changed. A ready answer sets ready
  // only with DSUB_READY_CODE, and any other data clears it. A recheck clears stop whatever its
  // data, while reports, unknown commands and rejected chunks change nothing.
  const Case cases[] = {
      {"ready answer", frame(DSUB_CMD_READY, DSUB_READY_CODE), 0, 0, 1, 0, "d-sub dev is ready.\n"},
      {"not-ready answer", frame(DSUB_CMD_READY, 0x0001), 1, 0, 0, 0, ""},
      {"recheck", frame(DSUB_CMD_RECHECK, 0x1234), 1, 1, 1, 0, ""},
      {"report from the fixture is ignored", frame(DSUB_CMD_REPORT, 0), 1, 1, 1, 1, ""},
      {"unknown command", frame(9, DSUB_READY_CODE), 0, 1, 0, 1, ""},
      {"bad tail", bad_tail, 1, 1, 1, 1, ""},
      {"short chunk", Bytes(ready.begin(), ready.begin() + 7), 0, 1, 0, 1, ""},
      {"two frames: only the first", two, 0, 1, 0, 0, ""},
  };
  for (const Case& c : cases) {
    is_d_sub_test_dev_ready = c.ready_before;
    d_sub_test_stop = c.stop_before;
    CapturedOutput out;
    d_sub_get_rx_data(c.chunk.data(), static_cast<int>(c.chunk.size()));
    EXPECT_EQ(is_d_sub_test_dev_ready.load(), c.ready_after) << c.what;
    EXPECT_EQ(d_sub_test_stop.load(), c.stop_after) << c.what;
    EXPECT_EQ(out.text(), c.out) << c.what;
  }
}

TEST(DsubCommandLine, OnlyTheNumberOneSelectsASingleRun) {
  // A single run needs a first argument that reads in full as the number 1. Extra arguments are
  // ignored, and "01" counts while "1x" and "" do not.
  const std::pair<std::vector<const char*>, bool> cases[] = {
      {{"linekit_pins"}, false},         {{"linekit_pins", "1"}, true},
      {{"linekit_pins", "01"}, true},    {{"linekit_pins", "1", "x"}, true},
      {{"linekit_pins", "0"}, false},    {{"linekit_pins", "2"}, false},
      {{"linekit_pins", "1x"}, false},   {{"linekit_pins", ""}, false},
  };
  for (const auto& [argv, single] : cases) {
    EXPECT_EQ(d_sub_single_run(static_cast<int>(argv.size()), argv.data()), single)
        << (argv.size() > 1 ? argv[1] : "(none)");
  }
}

}  // namespace
