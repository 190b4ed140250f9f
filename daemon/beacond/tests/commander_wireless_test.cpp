// Frame 29 to the parent lamps: the 44 bytes, which parents get it, and the
// pause after each frame.
#include <gtest/gtest.h>
#include <syslog.h>

#include <functional>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "timing.h"
#include "update_station.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Luminous state 1: a simple pattern; 2: raw bytes and a simple part.
std::string installation(uint32_t range_type) {
  return "wireless_range { type: " + std::to_string(range_type) + " }" + R"(
    patterns {
      patterns { key: 1 value { simple { mode: 3 color { red: 255 green: 128 blue: 16 } } } }
      patterns { key: 2 value { data: "\x01\x02" simple { mode: 128 value: 5
                                 color { red: 255 green: 255 blue: 255 } } } }
    })";
}

qx7::LuminousPattern pattern(uint32_t mode, uint32_t value, uint32_t red, uint32_t green,
                             uint32_t blue) {
  qx7::LuminousPattern p;
  p.mutable_simple()->set_mode(mode);
  p.mutable_simple()->set_value(value);
  p.mutable_simple()->mutable_color()->set_red(red);
  p.mutable_simple()->mutable_color()->set_green(green);
  p.mutable_simple()->mutable_color()->set_blue(blue);
  return p;
}

qx7::LampLuminousStates states(std::initializer_list<std::pair<const uint32_t, uint32_t>> entries) {
  qx7::LampLuminousStates s;
  for (const auto& [lamp_id, state] : entries) (*s.mutable_states())[lamp_id] = state;
  return s;
}

// The 40-byte slot area: eight five-byte pairs of slots.
Bytes pairs(std::initializer_list<Bytes> eight) {
  Bytes area;
  for (const Bytes& pair : eight) area.insert(area.end(), pair.begin(), pair.end());
  return area;
}
const Bytes kZero = {0, 0, 0, 0, 0};
const Bytes kOff = {0x01, 0x00, 0x10, 0x00, 0x00};  // two slots of mode 1, black

Bytes frame_29(uint32_t range_type, const Bytes& slot_area) {
  Bytes payload = {'v', 'e', 'x', static_cast<uint8_t>(0xF0 | range_type)};
  payload.insert(payload.end(), slot_area.begin(), slot_area.end());
  return payload;
}

template <typename Duration>
long long in_ms(Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

struct FrameCase {
  const char* name;
  uint32_t range_type;
  std::function<Result<>(Commander&)> call;
  Bytes slot_area;
  std::vector<std::string> errors;  // ERR lines
};

TEST(UhfChildFrame, CarriesEachSlotAsTheLampsSeeIt) {
  const FrameCase cases[] = {
      // Range 2 covers lamps 16 to 31: lamp 17 is slot 1 (the high half of
      // the first pair), lamp 40 lies outside.
      {"states",
       2,
       [](Commander& c) { return c.update_uhf_children(states({{17, 1}, {40, 2}})); },
       pairs({{0x00, 0x00, 0x30, 0xF0, 0x18}, kZero, kZero, kZero, kZero, kZero, kZero, kZero}),
       {}},
      // A state without a pattern leaves its slot 0; raw bytes never reach a
      // slot, only the simple part (mode 128 carries the value).
      {"states, one without pattern",
       2,
       [](Commander& c) { return c.update_uhf_children(states({{16, 9}, {18, 2}})); },
       pairs({kZero, {0x85, 0xFF, 0x0F, 0x00, 0x00}, kZero, kZero, kZero, kZero, kZero, kZero}),
       {"Error getting luminous pattern: No pattern found"}},
      {"one lamp in range",
       1,
       [](Commander& c) { return c.update_uhf_child(5, pattern(3, 0, 255, 128, 16)); },
       pairs({kOff, kOff, {0x01, 0x00, 0x30, 0xF0, 0x18}, kOff, kOff, kOff, kOff, kOff}),
       {}},
      {"one lamp outside the range",
       2,
       [](Commander& c) { return c.update_uhf_child(5, pattern(3, 0, 255, 128, 16)); },
       pairs({kOff, kOff, kOff, kOff, kOff, kOff, kOff, kOff}),
       {}},
      {"all lamps",
       1,
       [](Commander& c) { return c.update_uhf_child_all(pattern(128, 3, 0, 255, 0)); },
       pairs({{0x83, 0xF0, 0x30, 0x08, 0x0F}, {0x83, 0xF0, 0x30, 0x08, 0x0F},
              {0x83, 0xF0, 0x30, 0x08, 0x0F}, {0x83, 0xF0, 0x30, 0x08, 0x0F},
              {0x83, 0xF0, 0x30, 0x08, 0x0F}, {0x83, 0xF0, 0x30, 0x08, 0x0F},
              {0x83, 0xF0, 0x30, 0x08, 0x0F}, {0x83, 0xF0, 0x30, 0x08, 0x0F}}),
       {}},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateStation station(installation(c.range_type));
    LinkedLamp& parent = station.add_lamp("02:00:00:00:00:01", 1, /*parent=*/true);
    LogCapture log;
    Result<> result = c.call(station.commander);
    EXPECT_TRUE(result.ok()) << result.message;
    std::vector<ReceivedFrame> got = parent.frames(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, kFrameUpdateUhfChild);
    EXPECT_EQ(got[0].payload, frame_29(c.range_type, c.slot_area));
    std::vector<std::string> errors;
    for (const LogLine& line : log.lines()) {
      if (line.priority == LOG_ERR) errors.push_back(line.text);
    }
    EXPECT_EQ(errors, c.errors);
  }
}

TEST(UhfChildFrame, RangeTypesOutsideOneToEightSendNothing) {
  for (uint32_t range_type : {0u, 9u}) {
    SCOPED_TRACE(range_type);
    UpdateStation station(installation(range_type));
    LinkedLamp& parent = station.add_lamp("02:00:00:00:00:01", 1, /*parent=*/true);
    for (const Result<>& r :
         {station.commander.update_uhf_children(states({{1, 1}})),
          station.commander.update_uhf_child(1, pattern(1, 0, 0, 0, 0)),
          station.commander.update_uhf_child_all(pattern(1, 0, 0, 0, 0))}) {
      EXPECT_EQ(r.code, INVALID_ARGUMENT);
      EXPECT_EQ(r.message, "Invalid wireless id range.");
    }
    EXPECT_TRUE(parent.quiet());
  }
}

TEST(UhfChildFrame, GoesToConnectedParentsOnlyWithAPauseAfterEach) {
  reset_timing();  // the real pause
  UpdateStation station(installation(2));
  // Over TCP, for arrival times stamped by the kernel; one frame each, so
  // no two frames of one connection can share a stamp.
  const LinkedLamp::Link tcp = LinkedLamp::Link::tcp_loopback;
  std::vector<LinkedLamp*> parents;
  parents.push_back(&station.add_lamp("02:00:00:00:00:01", 1, true, "1.4.1", tcp));
  LinkedLamp& plain = station.add_lamp("02:00:00:00:00:02", 2);
  parents.push_back(&station.add_lamp("02:00:00:00:00:03", 3, true, "1.4.1", tcp));
  LinkedLamp& down = station.add_lamp("02:00:00:00:00:04", 4, /*parent=*/true);
  down.connection->stop();  // still linked, no longer connected
  parents.push_back(&station.add_lamp("02:00:00:00:00:05", 5, true, "1.4.1", tcp));

  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(station.commander.update_uhf_children(states({{17, 1}})).ok());
  // A pause follows every frame, the last one's too: the next notification
  // waits for it.
  EXPECT_GE(in_ms(std::chrono::steady_clock::now() - started), 3 * 25);
  std::vector<ReceivedFrame> got;
  for (LinkedLamp* parent : parents) {
    std::vector<ReceivedFrame> frames = parent->frames(1);
    ASSERT_EQ(frames.size(), 1u);
    got.push_back(frames[0]);
  }
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(got[i].payload, got[0].payload);
    EXPECT_GE(in_ms(got[i].at - got[i - 1].at), 25) << "between parents " << i - 1 << " and " << i;
  }
  EXPECT_TRUE(plain.quiet());
  EXPECT_TRUE(down.quiet());

  // Without a connected parent nothing goes out.
  for (LinkedLamp* parent : parents) parent->connection->stop();
  Result<> none = station.commander.update_uhf_children(states({{17, 1}}));
  EXPECT_EQ(none.code, NOT_FOUND);
  EXPECT_EQ(none.message, "Error getting parent connection: No parent connection found");
  EXPECT_TRUE(parents[0]->quiet());
}

}  // namespace
