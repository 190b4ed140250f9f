// The lamp commands of the Commander against lamps on socket pairs (their
// connections registered in a registry of the test's own) and the
// statehub stand-in on a free local port, which serves the configuration.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd_control_receiver.h"
#include "commander.h"
#include "connection.h"
#include "device_element_linker.h"
#include "lamp_end.h"
#include "lamp_payloads.h"
#include "statehub_standin.h"
#include "support/log_capture.h"
#include "timing.h"
#include "update_station.h"
#include "wire_bytes.h"

namespace {

using namespace std::chrono_literals;

// Lamp 1: input 1 is a raw pattern, input 2 a simple one. The configuration
// stored under key 5 is lamp 2's. Luminous state 2 carries raw bytes.
const char* const kInstallation = R"(
  lamps {
    configs { key: 1 value { lamp_id: 1
      patterns { key: 1 value { data: "\x0a\x0b" simple { mode: 4 } } }
      patterns { key: 2 value { simple { mode: 2 color { red: 1 green: 2 blue: 3 } value: 9 } } } } }
    configs { key: 5 value { lamp_id: 2
      patterns { key: 1 value { simple { mode: 7 } } } } }
  }
  patterns {
    patterns { key: 1 value { simple { mode: 1 color { green: 255 } } } }
    patterns { key: 2 value { data: "\x01\x10\xff" simple { mode: 1 color { red: 255 green: 191 } } } }
  }
  current_states { states { key: 1 value: 1 } }
)";

// What reaches the log: DEBUG lines are kept out by the log mask.
std::vector<std::string> logged(const LogCapture& log) {
  // Syslog priorities grow as severity falls, so keeping priority at or below LOG_INFO drops only
  // LOG_DEBUG lines and keeps every more urgent one, in capture order.
  std::vector<std::string> texts;
  for (const LogLine& line : log.lines()) {
    if (line.priority <= LOG_INFO) texts.push_back(line.text);
  }
  return texts;
}

// One frame as the lamp end received it: the type from the decoded header and the bytes read for
// its payload.
struct Frame {
  uint32_t type = 0;
  std::vector<uint8_t> payload;
};

// The test's side of one lamp: end is the far side of the socket pair, connection the station-side
// Connection that the registry links by mac, and detect_id the id the registry assigned at
// registration. Several Lamps may share one lamp id, each with its own detect id.
struct Lamp {
  LampEnd end;
  std::shared_ptr<Connection> connection;
  uint32_t detect_id = 0;
  std::string mac;

  // The next frame other than a ping.
  std::optional<Frame> next_frame(std::chrono::milliseconds within = 2s) const {
    // Pings are read and thrown away, so a ping before or between command frames never shows up in
    // a test. A header shorter than kFrameHeaderSize, as when nothing arrives within the wait,
    // ends the search with nothing; the payload read is not checked here, and callers check it by
    // size.
    for (;;) {
      std::vector<uint8_t> head = end.read(kFrameHeaderSize, within);
      if (head.size() != kFrameHeaderSize) return std::nullopt;
      const FrameHeader header = FrameHeader::decode(head.data());
      Frame frame{header.type, end.read(header.payload_size, within)};
      if (frame.type != kFramePing) return frame;
    }
  }
  // Mode of a frame 28, or nothing when the next frame is something else.
  std::optional<SimpleLuminous> next_simple() const {
    std::optional<Frame> f = next_frame();
    // Both the type and the exact payload size are checked before decoding, so a different frame,
    // a short read or a timeout all give nothing instead of a decoded value.
    if (!f || f->type != kFrameSimpleLuminous || f->payload.size() != kSimpleLuminousPayloadSize) {
      return std::nullopt;
    }
    return SimpleLuminous::decode(f->payload.data());
  }
  // Waits up to 200ms; any non-ping frame arriving in that time makes it false and is consumed.
  bool quiet() const { return !next_frame(200ms); }
};

// The station side of the update tests; the lamps here are read frame by
// frame on the test's own thread.
class Commands : public testing::Test, protected UpdateStation {
 protected:
  // Every test starts from the installation text above: lamp 1's two inputs, lamp 2's
  // configuration under key 5, two luminous states and one current state, key 1 in state 1.
  Commands() : UpdateStation(kInstallation) {}
  void SetUp() override {
    // A fatal assertion in SetUp keeps the test body from running, so a failure already recorded
    // while the fixture was built stops the test here.
    ASSERT_FALSE(HasFailure());  // the stand-in serves the installation
    // Timing is shared state, so it is reset both here and in TearDown; a test that shortens a
    // deadline cannot carry it into the next one.
    reset_timing();
    timing().ping_interval = 1h;  // one ping right after the bind, then none
  }
  void TearDown() override {
    socket_lamps.clear();
    reset_timing();
  }

  // connection_type defaults to 1; in these tests a type-1 lamp is sent a pattern's raw bytes when
  // it has them, while type-2 lamps get only the simple part.
  Lamp& add_lamp(const std::string& mac, uint32_t lamp_id, uint32_t connection_type = 1) {
    auto lamp = std::make_unique<Lamp>();
    LampFields f;
    f.lamp_id = lamp_id;
    f.lamp_lla = "fe80::5";
    f.mac = mac;
    f.connection_type = connection_type;
    f.firmware_version = "1.4.1";
    const LampRecord record = LampRecord::make(f);
    lamp->mac = mac;
    // The bind is queued on the lamp end before the connection starts, so the station reads it as
    // the first thing on the socket.
    lamp->end.put(LampEnd::bind_bytes(kRecordBind, record));
    lamp->connection = std::make_shared<Connection>(channel, &registry);
    EXPECT_TRUE(lamp->connection->start(lamp->end.station).ok());
    // The bind reply is read and discarded, so next_frame starts at the first frame after it.
    lamp->end.read(kBindReplySize, 2s);
    // The registry hands out the detect id that set_parent and disconnect_lamp address; the lamp
    // commands select lamps by the lamp id in the record instead.
    lamp->detect_id = *registry.register_device(record, false).value;
    lamp->connection->set_identity(lamp->detect_id, false);
    // Linking by mac is what lets commands reach this connection; the link does not keep it alive,
    // as the tests that reset connection show.
    registry.link_connection(mac, lamp->connection);
    // Each Lamp lives on the heap, so the returned reference stays valid when later calls grow
    // socket_lamps.
    socket_lamps.push_back(std::move(lamp));
    return *socket_lamps.back();
  }

  std::vector<std::unique_ptr<Lamp>> socket_lamps;  // go before the commander
};

TEST_F(Commands, LuminousCommandGoesToEveryDetectIdAsItsConnectionTypeAllows) {
  Lamp& a = add_lamp("02:00:00:00:00:0a", 1);
  Lamp& c = add_lamp("02:00:00:00:00:0c", 1);
  Lamp& b = add_lamp("02:00:00:00:00:0b", 2, /*connection_type=*/2);

  // Luminous state 2 has three data bytes, so both type-1 lamps with lamp id 1 get a pattern frame
  // whose length field is 3 and whose third data byte is 0xff; lamp b, with lamp id 2, is not
  // addressed.
  EXPECT_TRUE(commander.send_luminous_command(1, 2).ok());
  for (Lamp* lamp : {&a, &c}) {
    std::optional<Frame> f = lamp->next_frame();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->type, kFrameLuminousPattern);
    ASSERT_EQ(f->payload.size(), kLuminousPatternPayloadSize);
    EXPECT_EQ(wire::get_u32le(f->payload.data()), 1u);  // the lamp id, not the detect id
    EXPECT_EQ(wire::get_u32le(f->payload.data() + kLuminousLengthOffset), 3u);
    EXPECT_EQ(f->payload[kLuminousDataOffset + 2], 0xff);
  }
  // Connection type 2 never gets raw bytes: the simple part instead.
  EXPECT_TRUE(commander.send_luminous_command(2, 2).ok());
  // For b the same state yields only its simple colour, red 255 and green 191.
  std::optional<SimpleLuminous> simple = b.next_simple();
  ASSERT_TRUE(simple);
  EXPECT_EQ(simple->lamp_id, 2u);
  EXPECT_EQ(simple->red, 255);
  EXPECT_EQ(simple->green, 191);

  // Capture starts here, so only the call for state 8, which has no pattern, is checked: it fails
  // with NOT_FOUND, logs nothing and sends nothing.
  LogCapture log;
  Result<> missing = commander.send_luminous_command(1, 8);
  EXPECT_EQ(missing.code, NOT_FOUND);
  EXPECT_EQ(missing.message, "No pattern found");
  EXPECT_TRUE(logged(log).empty());
  EXPECT_TRUE(a.quiet());
}

TEST_F(Commands, TheLastDetectIdDecidesAndEveryFailureIsLogged) {
  Lamp& a = add_lamp("02:00:00:00:00:0a", 1);
  Lamp& c = add_lamp("02:00:00:00:00:0c", 1);
  a.connection->stop();  // down, but still linked
  LogCapture log;
  // a is still linked but stopped, so sending to it fails and is logged with its detect id; the
  // call as a whole still succeeds because the send to c, added last, went through.
  EXPECT_TRUE(commander.send_luminous_command(1, 1).ok());
  EXPECT_TRUE(c.next_simple());
  EXPECT_EQ(logged(log), std::vector<std::string>{"Error sending command to " +
                                                  std::to_string(a.detect_id) +
                                                  ": Connection is not established"});

  c.connection->stop();
  // With c down as well, the last send fails too, and its INVALID_STATE becomes the result.
  Result<> both_down = commander.send_luminous_command(1, 1);
  EXPECT_EQ(both_down.code, INVALID_STATE);
}

TEST_F(Commands, LampIdsWithoutLampsAndGoneConnections) {
  // No lamp has ever carried lamp id 7 here: NOT_FOUND with an empty message, unlike the call
  // after unregistering, which finds no detect ids and succeeds.
  Result<> never = commander.send_luminous_pattern(7, qx7::LuminousPattern());
  EXPECT_EQ(never.code, NOT_FOUND);
  EXPECT_EQ(never.message, "");

  Lamp& a = add_lamp("02:00:00:00:00:0a", 7);
  registry.unregister_device_by_id(a.detect_id);
  EXPECT_TRUE(commander.send_luminous_pattern(7, qx7::LuminousPattern()).ok());  // empty list

  Lamp& b = add_lamp("02:00:00:00:00:0b", 8);
  b.connection.reset();  // the registry's link expires
  // The test held the only owning reference, so the lookup finds the link but no connection behind
  // it.
  Result<> gone = commander.send_luminous_pattern(8, qx7::LuminousPattern());
  EXPECT_EQ(gone.code, NOT_FOUND);
  EXPECT_EQ(gone.message, "connection is disconnected.");
}

TEST_F(Commands, TestLampTakesThePatternFromTheLampsConfiguration) {
  Lamp& a = add_lamp("02:00:00:00:00:0a", 1);
  Lamp& c = add_lamp("02:00:00:00:00:0c", 1, /*connection_type=*/2);
  // Input 2 of lamp 1's configuration has no raw bytes, so lamps of either connection type get its
  // simple part: mode 2, blue 3, value 9.
  EXPECT_TRUE(commander.test_lamp(1, 2).ok());
  for (Lamp* lamp : {&a, &c}) {
    std::optional<SimpleLuminous> s = lamp->next_simple();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->mode, 2u);
    EXPECT_EQ(s->blue, 3);
    EXPECT_EQ(s->value, 9u);
  }
  // Input 1 has raw bytes: the type-1 lamp gets a pattern frame, the type-2 lamp the simple part
  // with mode 4.
  EXPECT_TRUE(commander.test_lamp(1, 1).ok());
  EXPECT_EQ(a.next_frame()->type, kFrameLuminousPattern);
  EXPECT_EQ(c.next_simple()->mode, 4u);

  // The input state missing from the configuration is named in the message; lamp 3 has no
  // configuration at all.
  Result<> no_state = commander.test_lamp(1, 7);
  EXPECT_EQ(no_state.code, NOT_FOUND);
  EXPECT_EQ(no_state.message, "no pattern config for this input state: 7");
  Result<> no_config = commander.test_lamp(3, 1);
  EXPECT_EQ(no_config.message, "No config found");
  EXPECT_TRUE(a.quiet());
}

TEST_F(Commands, TestLampAllUsesTheLampIdInsideEachConfiguration) {
  Lamp& a = add_lamp("02:00:00:00:00:0a", 1);
  Lamp& b = add_lamp("02:00:00:00:00:0b", 2);
  // Each configuration is sent for input 1: lamp 1's input 1 has raw bytes, and the configuration
  // stored under key 5 reaches b because its own lamp_id field is 2.
  EXPECT_TRUE(commander.test_lamp_all(1).ok());
  EXPECT_EQ(a.next_frame()->type, kFrameLuminousPattern);
  std::optional<SimpleLuminous> s = b.next_simple();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->lamp_id, 2u);  // stored under key 5
  EXPECT_EQ(s->mode, 7u);
}

TEST_F(Commands, TestLampAllEndsWithTheOutcomeOfItsLastStep) {
  add_lamp("02:00:00:00:00:0a", 1);
  // A cache holding only the configuration of lamp 2, which no lamp has.
  statehub::Installation only_lamp_2;
  std::string error;
  ASSERT_TRUE(statehub::parse_installation(
      "lamps { configs { key: 5 value { lamp_id: 2 patterns { key: 1 value {} } } } }",
      &only_lamp_2, &error));
  hub->update_installation(only_lamp_2, /*announce=*/false);
  Commander other(&registry);
  other.init(channel);
  // The only step is for lamp 2, which has no registered lamp, so its NOT_FOUND with an empty
  // message is the result even though lamp 1 is connected.
  Result<> r = other.test_lamp_all(1);
  EXPECT_EQ(r.code, NOT_FOUND);
  EXPECT_EQ(r.message, "");
}

TEST_F(Commands, ClearPreviewTurnsEveryConnectedLampOff) {
  std::vector<Lamp*> connected = {&add_lamp("02:00:00:00:00:01", 1), &add_lamp("02:00:00:00:00:02", 2),
                                  &add_lamp("02:00:00:00:00:28", 40)};
  // Lamp id 40 has no configuration, yet it is turned off like the others, with mode 1, no colour
  // and value 0.
  EXPECT_TRUE(commander.clear_preview().ok());
  for (Lamp* lamp : connected) {
    std::optional<SimpleLuminous> s = lamp->next_simple();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->mode, 1u);
    EXPECT_EQ(s->red + s->green + s->blue, 0);
    EXPECT_EQ(s->value, 0u);
    EXPECT_TRUE(lamp->quiet());  // exactly one frame each
  }
  // A preview for lamp id 99, which no lamp has, still succeeds.
  EXPECT_TRUE(commander.preview_luminous(99, qx7::LuminousPattern()).ok());
}

TEST_F(Commands, SetParentSendsTheMacAndFlagToThatDetectIdOnly) {
  Lamp& a = add_lamp("02:00:00:00:00:0a", 1);
  Lamp& c = add_lamp("02:00:00:00:00:0c", 1);
  // Only c, addressed by its detect id, gets the frame, though a shares its lamp id; the payload
  // carries c's mac as text and the flag as one byte.
  EXPECT_TRUE(commander.set_parent(c.detect_id, true).ok());
  std::optional<Frame> f = c.next_frame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->type, kFrameSetParent);
  EXPECT_EQ(wire::get_text(f->payload.data(), kMacSize), "02:00:00:00:00:0c");
  EXPECT_EQ(f->payload[kSetParentFlagOffset], 1);
  EXPECT_TRUE(a.quiet());

  a.connection.reset();
  // With a's connection gone the message names the disconnection; the unknown detect id 999 is
  // only checked for NOT_FOUND.
  Result<> gone = commander.set_parent(a.detect_id, false);
  EXPECT_EQ(gone.code, NOT_FOUND);
  EXPECT_EQ(gone.message, "connection is disconnected.");
  EXPECT_EQ(commander.set_parent(999, true).code, NOT_FOUND);
}

TEST_F(Commands, ConnectAndDisconnectRequestsForUnknownOrGoneLampsAreAnswered) {
  Result<> unknown = commander.connect_lamp(99, 7);
  EXPECT_EQ(unknown.code, NOT_FOUND);
  EXPECT_EQ(unknown.message, "");
  Lamp& a = add_lamp("02:00:00:00:00:0a", 1);
  a.connection.reset();
  Result<> gone = commander.disconnect_lamp(a.detect_id, 8);
  EXPECT_EQ(gone.code, NOT_FOUND);
  EXPECT_EQ(gone.message, "connection is already disconnected.");
  EXPECT_EQ(commander.disconnect_lamp(98, 9).code, NOT_FOUND);

  // The answers are awaited for up to 5s; they come in call order, tokens 7, 8 and 9, with result
  // code 5 for the gone connection and 1 for both unknown detect ids.
  ASSERT_TRUE(hub->wait_for_calls("SetLampStates", 3, 5s));
  std::vector<qx7::SetStateRequest> answers = hub->set_state_requests("SetLampStates");
  const uint32_t expected[][2] = {{7, 1}, {8, 5}, {9, 1}};  // token, result code
  ASSERT_EQ(answers.size(), 3u);
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].request_token(), expected[i][0]);
    EXPECT_EQ(answers[i].result_code(), expected[i][1]);
    EXPECT_EQ(answers[i].lamp_connection_state().ByteSizeLong(), 0u);  // all zero
  }
}

TEST_F(Commands, DisconnectRequestSendsFrame24) {
  Lamp& a = add_lamp("02:00:00:00:00:0a", 1);
  // A live lamp gets the disconnect request with an empty payload.
  EXPECT_TRUE(commander.disconnect_lamp(a.detect_id, 5).ok());
  std::optional<Frame> f = a.next_frame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->type, kFrameDisconnectRequest);
  EXPECT_TRUE(f->payload.empty());
  EXPECT_TRUE(hub->calls("SetLampStates").empty());  // answered once the lamp is gone
}

TEST_F(Commands, LuminousStatesTallyAndAGivenPatternList) {
  Lamp& a = add_lamp("02:00:00:00:00:0a", 1);
  Lamp& b = add_lamp("02:00:00:00:00:0b", 2);
  qx7::LampLuminousStates states;
  (*states.mutable_states())[1] = 3;
  (*states.mutable_states())[2] = 1;
  // The given list replaces the cache: state 1 is only in the cache.
  qx7::LuminousPatternList fresh;
  (*fresh.mutable_patterns())[3].mutable_simple()->set_mode(33);
  // Lamp 1 in state 3 gets the given list's pattern 3, mode 33, and counts as sent; lamp 2 in
  // state 1 finds no pattern in the given list, gets nothing and counts as unreachable.
  Commander::LuminousTally tally = commander.send_luminous_states(states, "Test", &fresh);
  EXPECT_EQ(tally.sent, 1u);
  EXPECT_EQ(tally.unreachable, 1u);
  EXPECT_EQ(a.next_simple()->mode, 33u);
  EXPECT_TRUE(b.quiet());

  LogCapture log;
  // With no states nothing is sent, and the tally is logged with both counts at zero.
  EXPECT_TRUE(commander.update_luminous_patterns(qx7::LampLuminousStates()).ok());
  EXPECT_EQ(logged(log),
            std::vector<std::string>{"Commander: luminous pattern update: sent 0, unreachable 0"});
}

// The control receiver's dispatch, as its reader thread would call it.
class ProbeReceiver : public CmdControlReceiver {
 public:
  using CmdControlReceiver::CmdControlReceiver;
  using CmdControlReceiver::on_notification;
};

TEST_F(Commands, ReceiverLogsTopicSubTypeAndOutcome) {
  Lamp& a = add_lamp("02:00:00:00:00:0a", 1);
  Lamp& b = add_lamp("02:00:00:00:00:0b", 2);
  // The topic list passed here does not limit what on_notification handles: notifications of other
  // topics below are dispatched too.
  ProbeReceiver receiver(channel, {qx7::CONTROL_LAMP}, &commander, &registry);
  // A fresh capture around each dispatch returns only the lines that one notification logged; fill
  // may be any callable taking the notification.
  auto handle = [&](uint32_t topic, uint32_t sub_type, auto&& fill) {
    qx7::Notification n;
    n.set_topic(topic);
    n.set_sub_type(sub_type);
    fill(n);
    LogCapture log;
    receiver.on_notification(n);
    return logged(log);
  };
  auto nothing = [](qx7::Notification&) {};

  // Sub-type 39 under CONTROL_LAMP logs only the topic line, and NOTIFY_INPUT_STATE logs nothing
  // at all.
  EXPECT_EQ(handle(qx7::CONTROL_LAMP, 39, nothing),
            std::vector<std::string>{"CmdControlReceiver: CONTROL_LAMP"});
  EXPECT_TRUE(handle(qx7::NOTIFY_INPUT_STATE, qx7::STATE_CHANGED, nothing).empty());
  // No payload: lamp 0, input state 0.
  EXPECT_EQ(handle(qx7::CONTROL_LAMP, qx7::TEST_LAMP, nothing),
            (std::vector<std::string>{"CmdControlReceiver: CONTROL_LAMP", "CmdControlReceiver: TEST_LAMP",
                                      "CmdControlReceiver: TEST_LAMP: NG, 12", "No config found"}));
  // An NG outcome line, as for the empty TEST_LAMP request above, is followed by the result's
  // message; set_parent to a's detect id gives OK with code 0 and sends a its frame.
  EXPECT_EQ(handle(qx7::CONTROL_LAMP, qx7::REQUEST_SET_PARENT,
                   [&](qx7::Notification& n) { n.mutable_set_parent_request()->set_id(a.detect_id); }),
            (std::vector<std::string>{"CmdControlReceiver: CONTROL_LAMP",
                                      "CmdControlReceiver: REQUEST_SET_PARENT",
                                      "CmdControlReceiver: REQUEST_SET_PARENT: OK, 0"}));
  EXPECT_EQ(a.next_frame()->type, kFrameSetParent);
  // A firmware state that moves no transfer on.
  EXPECT_EQ(handle(qx7::NOTIFY_LAMP_UPDATE_STATE, qx7::STATE_CHANGED,
                   [](qx7::Notification& n) { n.mutable_lamp_update_state()->set_state(3); }),
            std::vector<std::string>{"CmdControlReceiver: NOTIFY_LAMP_UPDATE_STATE"});

  b.connection->stop();
  // With b stopped, states for lamps 1, 2 and 3 give one send, to a with state 1's green 255, and
  // two unreachable: b, whose failure is logged, and lamp 3, which has no lamp.
  EXPECT_EQ(handle(qx7::NOTIFY_LAMP_LUMINOUS_STATE, qx7::STATE_CHANGED,
                   [](qx7::Notification& n) {
                     auto& states = *n.mutable_lamp_luminous_states()->mutable_states();
                     states[1] = 1;
                     states[2] = 1;
                     states[3] = 1;
                   }),
            (std::vector<std::string>{"CmdControlReceiver: NOTIFY_LAMP_LUMINOUS_STATE",
                                      "Error sending command to " + std::to_string(b.detect_id) +
                                          ": Connection is not established",
                                      "CmdControlReceiver: luminous update: sent 1, unreachable 2"}));
  EXPECT_EQ(a.next_simple()->green, 255);
}

// Every topic and sub-type the receiver handles, with the lines it logs. No
// wireless range is configured, no pass phrase is set and no transfer is
// open, so those operations fail in known ways.
TEST_F(Commands, ReceiverHandlesEveryRowOfItsTable) {
  // Two lamps, ids 1 and 2; the rows run in table order against this one receiver, commander and
  // pair of lamps, and the frames the rows send are never read.
  add_lamp("02:00:00:00:00:0a", 1);
  add_lamp("02:00:00:00:00:0b", 2);
  ProbeReceiver receiver(channel, {qx7::CONTROL_LAMP}, &commander, &registry);
  using Fill = std::function<void(qx7::Notification&)>;
  const Fill none = [](qx7::Notification&) {};
  // Detect id 99 belongs to no lamp, so every row using it fails with NOT_FOUND and an empty
  // message, logged as the trailing empty line.
  const Fill unknown_lamp = [](qx7::Notification& n) { n.mutable_lamp_specifier()->set_id(99); };
  // Builds a preview request for lamp 1 with mode 3; all and reset choose among the three preview
  // rows.
  auto preview = [](bool all, bool reset) {
    return [all, reset](qx7::Notification& n) {
      qx7::PreviewPatternRequest* request = n.mutable_preview_pattern_request();
      request->set_id(1);
      request->set_all(all);
      request->set_reset(reset);
      request->mutable_pattern()->mutable_simple()->set_mode(3);
    };
  };
  // Detect id 77 has no open transfer, so states 4, 5 and 6 fail in the firmware step they
  // trigger, while state 2 triggers none.
  auto update_state = [](uint32_t state) {
    return [state](qx7::Notification& n) {
      n.mutable_lamp_update_state()->set_detect_id(77);
      n.mutable_lamp_update_state()->set_state(state);
    };
  };
  // The LUMINOUS_PATTERN_UPDATE row carries no patterns, and since the notification's own list is
  // used, lamp 1's state 1 finds none: sent 0, unreachable 1.
  const std::string control = "CmdControlReceiver: CONTROL_LAMP";
  // The same range failure is logged both for REQUEST_UPDATE_CHILDREN and for ALL_STATES of
  // NOTIFY_LAMP_LUMINOUS_STATE.
  const std::string no_range = "CmdControlReceiver: update_uhf_children: 4, Invalid wireless id range.";
  // The installation holds one current state, key 1 in state 1, so reading the current states
  // gives OK with 1, and sending them reaches lamp 1: sent 1, unreachable 0.
  const std::string synced_one = "CmdControlReceiver: GetCurrentLuminousStates: OK, 1";
  const std::string sent_one = "CmdControlReceiver: luminous update: sent 1, unreachable 0";
  // Each row's lines are the exact sequence expected in the log, an empty string standing for an
  // empty result message.
  const struct {
    uint32_t topic;
    uint32_t sub_type;
    Fill fill;
    std::vector<std::string> lines;
  } cases[] = {
      // The search's outcome is not logged.
      {qx7::CONTROL_DEVICE, qx7::REQUEST_SEARCH_DEVICE, none,
       {"CmdControlReceiver: CONTROL_DEVICE", "CmdControlReceiver: REQUEST_SEARCH_DEVICE"}},
      {qx7::CONTROL_DEVICE, qx7::REQUEST_CONNECT_LAMP, unknown_lamp,
       {"CmdControlReceiver: CONTROL_DEVICE"}},
      {qx7::CONTROL_LAMP, qx7::REQUEST_CONNECT_LAMP, unknown_lamp,
       {control, "CmdControlReceiver: REQUEST_CONNECT_LAMP",
        "CmdControlReceiver: REQUEST_CONNECT_LAMP: NG, 12", ""}},
      {qx7::CONTROL_LAMP, qx7::REQUEST_DISCONNECT_LAMP, unknown_lamp,
       {control, "CmdControlReceiver: REQUEST_DISCONNECT_LAMP",
        "CmdControlReceiver: REQUEST_DISCONNECT_LAMP: NG, 12", ""}},
      {qx7::CONTROL_LAMP, qx7::TEST_LAMP_ALL,
       [](qx7::Notification& n) { n.mutable_test_lamp_all_request()->set_input_state(1); },
       {control, "CmdControlReceiver: TEST_LAMP_ALL", "CmdControlReceiver: TEST_LAMP_ALL: OK, 0"}},
      {qx7::CONTROL_LAMP, qx7::PREVIEW_LUMINOUS, preview(false, false),
       {control, "CmdControlReceiver: PREVIEW_LUMINOUS", "CmdControlReceiver: PREVIEW_LUMINOUS: OK, 0"}},
      {qx7::CONTROL_LAMP, qx7::PREVIEW_LUMINOUS, preview(true, false),
       {control, "CmdControlReceiver: PREVIEW_LUMINOUS", "CmdControlReceiver: PREVIEW_LUMINOUS: OK, 0"}},
      // A reset has no outcome line: the synchronisation logs instead.
      {qx7::CONTROL_LAMP, qx7::PREVIEW_LUMINOUS, preview(false, true),
       {control, "CmdControlReceiver: PREVIEW_LUMINOUS", synced_one, sent_one}},
      {qx7::CONTROL_LAMP, qx7::REQUEST_UPDATE_CHILDREN, none,
       {control, "CmdControlReceiver: REQUEST_UPDATE_CHILDREN", no_range}},
      {qx7::CONTROL_LAMP, qx7::GET_REQUIRED_UPDATE, none,
       {control, "CmdControlReceiver: GET_REQUIRED_UPDATE",
        "CmdControlReceiver: GET_REQUIRED_UPDATE: NG, 1", "firmware pass phrase not set"}},
      {qx7::CONTROL_LAMP, qx7::UPDATE_LAMP_FIRMWARE, unknown_lamp,
       {control, "CmdControlReceiver: UPDATE_LAMP_FIRMWARE",
        "CmdControlReceiver: UPDATE_LAMP_FIRMWARE: NG, 12", ""}},
      {qx7::NOTIFY_LAMP_LUMINOUS_STATE, qx7::ALL_STATES, none,
       {"CmdControlReceiver: NOTIFY_LAMP_LUMINOUS_STATE", no_range}},
      {qx7::NOTIFY_LAMP_LUMINOUS_STATE, 2, none, {"CmdControlReceiver: NOTIFY_LAMP_LUMINOUS_STATE"}},
      {qx7::NOTIFY_CONFIG_UPDATE, qx7::LUMINOUS_PATTERN_UPDATE, none,
       {"CmdControlReceiver: NOTIFY_CONFIG_UPDATE", "CmdControlReceiver: LUMINOUS_PATTERN_UPDATE",
        synced_one, "CmdControlReceiver: luminous update: sent 0, unreachable 1"}},
      {qx7::NOTIFY_CONFIG_UPDATE, qx7::LAMP_CONFIG_UPDATE, none,
       {"CmdControlReceiver: NOTIFY_CONFIG_UPDATE"}},
      {qx7::NOTIFY_LAMP_UPDATE_STATE, qx7::STATE_CHANGED, update_state(4),
       {"CmdControlReceiver: NOTIFY_LAMP_UPDATE_STATE",
        "CmdControlReceiver: continued_update_lamp_firmware: NG, 12"}},
      {qx7::NOTIFY_LAMP_UPDATE_STATE, qx7::STATE_CHANGED, update_state(5),
       {"CmdControlReceiver: NOTIFY_LAMP_UPDATE_STATE",
        "CmdControlReceiver: cancel_update_lamp_firmware: NG, 12"}},
      {qx7::NOTIFY_LAMP_UPDATE_STATE, qx7::STATE_CHANGED, update_state(6),
       {"CmdControlReceiver: NOTIFY_LAMP_UPDATE_STATE",
        "CmdControlReceiver: cancel_update_lamp_firmware: NG, 12"}},
      {qx7::NOTIFY_LAMP_UPDATE_STATE, qx7::STATE_CHANGED, update_state(2),
       {"CmdControlReceiver: NOTIFY_LAMP_UPDATE_STATE"}},
  };
  // SCOPED_TRACE names the failing row by topic and sub-type, and each row gets its own capture so
  // lines never carry from one row to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.topic) + "/" + std::to_string(c.sub_type));
    qx7::Notification n;
    n.set_topic(c.topic);
    n.set_sub_type(c.sub_type);
    c.fill(n);
    LogCapture log;
    receiver.on_notification(n);
    EXPECT_EQ(logged(log), c.lines);
  }
}

// A pattern update re-sends every lamp its state in the notification's own
// patterns: the cache may not have stored them yet (here it never does).
TEST_F(Commands, PatternUpdateSendsTheNotificationsPatterns) {
  Lamp& a = add_lamp("02:00:00:00:00:0a", 1);
  ProbeReceiver receiver(channel, {qx7::NOTIFY_CONFIG_UPDATE}, &commander, &registry);
  qx7::Notification n;
  n.set_topic(qx7::NOTIFY_CONFIG_UPDATE);
  n.set_sub_type(qx7::LUMINOUS_PATTERN_UPDATE);
  (*n.mutable_luminous_pattern_list()->mutable_patterns())[1].mutable_simple()->set_mode(44);
  // The notification's pattern 1, mode 44, is what a gets for its current state 1, and it gets
  // exactly one frame.
  receiver.on_notification(n);
  std::optional<SimpleLuminous> s = a.next_simple();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->mode, 44u);  // the cache says mode 1
  EXPECT_TRUE(a.quiet());
}

TEST(CommandsWithoutCache, FailWithNoConfigReader) {
  // The Commander here is never initialised on a channel, so each lamp command below fails with
  // FAILURE and "no config reader".
  DeviceElementLinker registry;
  Commander bare(&registry);
  const Result<> results[] = {bare.send_luminous_command(1, 1),
                              bare.send_luminous_pattern(1, qx7::LuminousPattern()),
                              bare.send_luminous_pattern_all(qx7::LuminousPattern()),
                              bare.test_lamp(1, 1), bare.test_lamp_all(1)};
  for (const Result<>& r : results) {
    EXPECT_EQ(r.code, FAILURE);
    EXPECT_EQ(r.message, "no config reader");
  }
}

}  // namespace
