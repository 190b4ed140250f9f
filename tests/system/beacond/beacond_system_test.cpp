// beacond as a whole program, as an installation runs it: the statehub
// stand-in and `beacond -f` in the station's network namespace, simulated
// lamps (lampsim) in another one, joined by a veth pair. Lamps are found by
// multicast on "eth0", bind over TCP and are driven by notifications.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "station_test_bed.h"
#include "statehub_standin.h"
#include "support/line_order.h"
#include "wire_protocol.h"

namespace {

using namespace std::chrono_literals;

// Ethernet lamps 0..15. Lamp 1: input 1 green, input 2 raw bytes with an
// amber simple part; lamp 2: input 1 red blinking. Luminous state 2 carries
// raw bytes. Lamp 1 is green and lamp 2 amber now.
const char* const kInstallation = R"(
  ethernet_range { type: 1 }
  wireless_range { type: 2 }
  lamps {
    configs { key: 1 value { lamp_id: 1
      patterns { key: 1 value { simple { mode: 1 color { green: 255 } } } }
      patterns { key: 2 value { data: "\x01\x10\xff" simple { mode: 1 color { red: 255 green: 191 } } } } } }
    configs { key: 2 value { lamp_id: 2
      patterns { key: 1 value { simple { mode: 2 color { red: 255 } value: 500 } } } } }
  }
  patterns {
    patterns { key: 1 value { simple { mode: 1 color { green: 255 } } } }
    patterns { key: 2 value { data: "\x01\x10\xff" simple { mode: 1 color { red: 255 green: 191 } } } }
  }
  current_states { states { key: 1 value: 1 } states { key: 2 value: 2 } }
)";

const std::string kMacA = "02:00:00:00:00:0a";
const std::string kMacB = "02:00:00:00:00:0b";
const std::string kMacC = "02:00:00:00:00:0c";
const std::string kMacD = "02:00:00:00:00:0d";

statehub::Installation installation(const std::string& text) {
  statehub::Installation out;
  std::string error;
  EXPECT_TRUE(statehub::parse_installation(text, &out, &error)) << error;
  return out;
}

// What lampsim prints for the frames the station sends.
std::string simple_frame(unsigned lamp_id, unsigned mode, const std::string& rgb,
                         unsigned value = 0) {
  return "type=28 arg=0 size=15 lamp_id=" + std::to_string(lamp_id) + " mode=" +
         std::to_string(mode) + " rgb=" + rgb + " value=" + std::to_string(value);
}
std::string off_frame(unsigned lamp_id) { return simple_frame(lamp_id, 1, "0,0,0"); }
const std::string kRawAmberLamp1 = "type=26 arg=0 size=191 lamp_id=1 length=3 data=0110ff";

qx7::Notification notification(uint32_t topic, uint32_t sub_type, uint32_t token = 0) {
  qx7::Notification n;
  n.set_topic(topic);
  n.set_sub_type(sub_type);
  n.set_request_token(token);
  return n;
}

class BeacondSystem : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(net.error(), "");
    ASSERT_TRUE(hub.start("0.0.0.0:50051"));
  }
  void TearDown() override {
    if (HasFailure() && beacond) std::fprintf(stderr, "beacond said:\n%s", beacond->err().c_str());
    if (HasFailure() && lamps) {
      for (const std::string& line : lamps->lines()) std::fprintf(stderr, "lampsim: %s\n", line.c_str());
    }
  }

  // The lamps announce themselves once, when the station announces itself,
  // and after that only when told: an announce that crosses the station's
  // answer would reach it after the lamp registered, and a lamp announcing
  // again while connected is dropped (the protocol's rule).
  void start(const std::vector<std::string>& lamp_specs, bool log_pings = false) {
    if (!lamp_specs.empty()) {
      std::vector<std::string> quiet;
      for (const std::string& spec : lamp_specs) quiet.push_back(spec + ",announce=0");
      lamps = std::make_unique<LampSim>(net, quiet, log_pings);
      // Generous: a busy machine starts a sanitized program slowly.
      EXPECT_TRUE(eventually([&] { return lamps->ready() == quiet.size(); }, 20s));
    }
    beacond = std::make_unique<Beacond>();
  }
  // beacond's two streams, its configuration reader's and its control
  // receiver's, are open. The control receiver subscribes only after the
  // lamp network is up, so lamps can be bound before it: a notification
  // pushed then reaches nobody.
  bool subscribed() const { return hub.wait_for_subscribers(2, 30s); }
  // Every lamp reported bound (state 3) as often as `n`.
  bool bound(size_t n, std::chrono::milliseconds within = 30s) {
    return eventually([&] { return reports_with_state(3).size() >= n; }, within);
  }
  std::vector<qx7::LampConnectionState> reports_with_state(uint32_t state) const {
    std::vector<qx7::LampConnectionState> found;
    for (const qx7::SetStateRequest& r : hub.set_state_requests("SetLampStates")) {
      if (r.lamp_connection_state().state() == state) found.push_back(r.lamp_connection_state());
    }
    return found;
  }
  // The detect id the lamp with this MAC was last registered under.
  uint32_t detect_id(const std::string& mac) const {
    uint32_t id = 0;
    for (const qx7::SetStateRequest& r : hub.set_state_requests("SetExistLamps")) {
      if (r.lamp_info().mac() == mac) id = r.lamp_info().detect_id();
    }
    return id;
  }
  // Unregistration reports name only detect id and lamp id.
  std::vector<uint32_t> unregistered() const {
    std::vector<uint32_t> ids;
    for (const qx7::SetStateRequest& r : hub.set_state_requests("SetExistLamps")) {
      if (r.lamp_info().mac().empty()) ids.push_back(r.lamp_info().detect_id());
    }
    return ids;
  }

  // The frames a lamp received ("type=28 ..."), in order.
  std::vector<std::string> frames(const std::string& lamp) const {
    std::vector<std::string> found;
    const std::string prefix = lamp + " frame ";
    for (const std::string& line : lamps->lines_from(prefix)) found.push_back(line.substr(prefix.size()));
    return found;
  }
  // The frames a lamp received after the first `mark` are exactly these.
  testing::AssertionResult receives(const std::string& lamp, size_t mark,
                                    const std::vector<std::string>& expected) const {
    eventually([&] { return frames(lamp).size() >= mark + expected.size(); }, 5s);
    std::this_thread::sleep_for(100ms);  // room for a frame too many
    std::vector<std::string> all = frames(lamp);
    std::vector<std::string> got(all.begin() + static_cast<long>(std::min(mark, all.size())), all.end());
    if (got == expected) return testing::AssertionSuccess();
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << lamp << " received:";
    for (const std::string& f : got) failure << "\n  " << f;
    failure << "\nexpected:";
    for (const std::string& f : expected) failure << "\n  " << f;
    return failure;
  }
  // beacond's log shows these lines in this order, once the last of them
  // has been written.
  testing::AssertionResult logs_in_order(const std::vector<std::string>& expected) const {
    eventually([&] { return static_cast<bool>(in_order(beacond->texts(), expected)); }, 5s);
    return in_order(beacond->texts(), expected);
  }
  std::map<std::string, size_t> marks(const std::vector<std::string>& names) const {
    std::map<std::string, size_t> m;
    for (const std::string& name : names) m[name] = frames(name).size();
    return m;
  }

  LampNetwork net;
  statehub::StandIn hub{installation(kInstallation)};
  std::unique_ptr<Beacond> beacond;
  std::unique_ptr<LampSim> lamps;
};

TEST_F(BeacondSystem, LampsAreFoundBoundRegisteredAndPinged) {
  start({lamp_spec("A", 1, kMacA, "fe80::11"),
         lamp_spec("C", 3, kMacC, "fe80::13", "old=1"),  // no version field
         lamp_spec("D", 4, kMacD, "fe80::14", "version=1.10.0,type=2,parent=1")},
        /*log_pings=*/true);
  ASSERT_TRUE(bound(3));

  std::map<std::string, qx7::LampInfo> infos;
  for (const qx7::SetStateRequest& r : hub.set_state_requests("SetExistLamps")) {
    EXPECT_FALSE(r.has_request_token());
    infos[r.lamp_info().mac()] = r.lamp_info();
  }
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[kMacA].firmware_version(), "1.4.1");
  EXPECT_FALSE(infos[kMacA].needs_update());
  EXPECT_EQ(infos[kMacA].lamp_id(), 1u);
  EXPECT_EQ(infos[kMacA].connection_type(), 1u);
  for (const std::string& old : {kMacC, kMacD}) {
    EXPECT_EQ(infos[old].firmware_version(), "0.5.0") << old;
    EXPECT_TRUE(infos[old].needs_update()) << old;
  }
  EXPECT_EQ(infos[kMacD].connection_type(), 2u);
  EXPECT_TRUE(infos[kMacD].parent());
  // Detect ids 1, 2, 3, each reported bound with its lamp id.
  std::map<uint32_t, uint32_t> lamp_of;
  for (const auto& [mac, info] : infos) lamp_of[info.detect_id()] = info.lamp_id();
  std::vector<uint32_t> ids;
  for (const qx7::LampConnectionState& s : reports_with_state(3)) {
    ids.push_back(s.detect_id());
    EXPECT_EQ(s.lamp_id(), lamp_of[s.detect_id()]);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3}));
  // The log travels by another road than the reports: wait for it.
  EXPECT_TRUE(beacond->wait_for("tcp create connection done.", 5s, 3));
  EXPECT_EQ(beacond->count("bind message has no version field, treating it as an old lamp firmware"), 1u);
  EXPECT_EQ(beacond->count("fixed firmware version: 0.5.0"), 2u);
  EXPECT_EQ(beacond->count("tcp create connection done."), 3u);

  // The station pings every bound lamp once a second.
  const std::string ping = "type=998 arg=0 size=0";
  const std::vector<std::string> earlier = frames("A");
  const size_t before = std::count(earlier.begin(), earlier.end(), ping);
  std::this_thread::sleep_for(3500ms);
  std::vector<std::string> after = frames("A");
  const size_t pings = std::count(after.begin(), after.end(), ping) - before;
  EXPECT_GE(pings, 3u);
  EXPECT_LE(pings, 5u);
}

TEST_F(BeacondSystem, ClosedLampIsReapedWithinFiveSecondsSilentOneWithinFifteen) {
  start({lamp_spec("A", 1, kMacA, "fe80::11"), lamp_spec("B", 2, kMacB, "fe80::12")});
  ASSERT_TRUE(bound(2));
  const uint32_t a = detect_id(kMacA);
  const uint32_t b = detect_id(kMacB);

  const auto t0 = std::chrono::steady_clock::now();
  lamps->command("A disconnect");
  lamps->command("B silent");  // keeps its connection, sends nothing
  auto reaped = [&](uint32_t id) {
    for (const qx7::LampConnectionState& s : reports_with_state(1)) {
      if (s.detect_id() == id) return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually([&] { return reaped(a); }, 9s));
  EXPECT_TRUE(beacond->wait_for("lamp: fe80::11 is disconnected", 5s));
  EXPECT_FALSE(reaped(b));
  ASSERT_TRUE(eventually([&] { return reaped(b); }, 19s));
  const auto silent_for = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(silent_for, 9500ms);  // the lamp had ten seconds to send a frame
  EXPECT_TRUE(beacond->wait_for("lamp: fe80::12 is disconnected", 5s));
  EXPECT_EQ(beacond->count("lamp: fe80::12 is disconnected"), 1u);

  for (const qx7::LampConnectionState& s : reports_with_state(1)) EXPECT_EQ(s.lamp_id(), 0u);
  for (const qx7::SetStateRequest& r : hub.set_state_requests("SetLampStates")) {
    EXPECT_FALSE(r.has_request_token());  // plain reports
  }
  // The unregistration follows the state report.
  EXPECT_TRUE(eventually([&] { return unregistered().size() == 2; }, 5s));
  std::vector<uint32_t> gone = unregistered();
  std::sort(gone.begin(), gone.end());
  EXPECT_EQ(gone, (std::vector<uint32_t>{a, b}));
  for (const qx7::SetStateRequest& r : hub.set_state_requests("SetExistLamps")) {
    if (r.lamp_info().mac().empty()) {
      EXPECT_EQ(r.lamp_info().lamp_id(), r.lamp_info().detect_id() == a ? 1u : 2u);
    }
  }
}

TEST_F(BeacondSystem, ConnectDisconnectAndSearchRequests) {
  start({lamp_spec("A", 1, kMacA, "fe80::11"), lamp_spec("B", 2, kMacB, "fe80::12")});
  ASSERT_TRUE(bound(2));
  ASSERT_TRUE(subscribed());
  const uint32_t a = detect_id(kMacA);
  const uint32_t b = detect_id(kMacB);

  // An id the registry does not know: answered at once with result 1.
  qx7::Notification connect = notification(qx7::CONTROL_LAMP, qx7::REQUEST_CONNECT_LAMP, 7);
  connect.mutable_lamp_specifier()->set_id(99);
  hub.push(connect);
  ASSERT_TRUE(beacond->wait_for("CmdControlReceiver: REQUEST_CONNECT_LAMP: NG, 12", 5s));
  EXPECT_TRUE(logs_in_order({"CmdControlReceiver: CONTROL_LAMP",
                             "CmdControlReceiver: REQUEST_CONNECT_LAMP",
                             "CmdControlReceiver: REQUEST_CONNECT_LAMP: NG, 12", ""}));

  // A registered lamp is sent the station's reply again.
  connect.set_request_token(9);
  connect.mutable_lamp_specifier()->set_id(b);
  hub.push(connect);
  ASSERT_TRUE(beacond->wait_for("CmdControlReceiver: REQUEST_CONNECT_LAMP: OK, 0", 5s));
  EXPECT_TRUE(eventually(
      [&] { return !lamps->lines_from("- imstation-reply from=").empty(); }, 5s));

  qx7::Notification disconnect = notification(qx7::CONTROL_LAMP, qx7::REQUEST_DISCONNECT_LAMP, 8);
  disconnect.mutable_lamp_specifier()->set_id(a);
  hub.push(disconnect);
  EXPECT_TRUE(lamps->wait_for("A frame type=24 arg=0 size=0", 5s));
  EXPECT_TRUE(lamps->wait_for("A closed reason=disconnect requested", 5s));
  EXPECT_TRUE(beacond->wait_for("CmdControlReceiver: REQUEST_DISCONNECT_LAMP: OK, 0", 5s));

  const size_t announces = lamps->lines_from("- imstation-announce from=").size();
  hub.push(notification(qx7::CONTROL_DEVICE, qx7::REQUEST_SEARCH_DEVICE));
  EXPECT_TRUE(eventually(
      [&] { return lamps->lines_from("- imstation-announce from=").size() > announces; }, 5s));

  // The lamp's departure answers the disconnect request, and only that.
  ASSERT_TRUE(eventually([&] { return !reports_with_state(1).empty(); }, 9s));
  std::vector<qx7::SetStateRequest> answers;
  for (const qx7::SetStateRequest& r : hub.set_state_requests("SetLampStates")) {
    if (r.has_request_token()) answers.push_back(r);
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].request_token(), 7u);
  EXPECT_EQ(answers[0].result_code(), 1u);
  EXPECT_EQ(answers[0].lamp_connection_state().ByteSizeLong(), 0u);
  EXPECT_EQ(answers[1].request_token(), 8u);
  EXPECT_EQ(answers[1].result_code(), 0u);
  EXPECT_EQ(answers[1].lamp_connection_state().detect_id(), a);
  EXPECT_EQ(answers[1].lamp_connection_state().state(), 1u);
  EXPECT_EQ(reports_with_state(1).size(), 1u);
}

TEST_F(BeacondSystem, LuminousTestPreviewAndParentFramesReachTheLamps) {
  // Lamp 1 twice (A and C); lamp 2 (B) of connection type 2.
  start({lamp_spec("A", 1, kMacA, "fe80::11"), lamp_spec("B", 2, kMacB, "fe80::12", "type=2"),
         lamp_spec("C", 1, kMacC, "fe80::13")});
  ASSERT_TRUE(bound(3));
  ASSERT_TRUE(subscribed());
  const std::vector<std::string> all = {"A", "B", "C"};

  // Luminous states: raw bytes as frame 26, but never to connection type 2.
  auto m = marks(all);
  qx7::Notification states = notification(qx7::NOTIFY_LAMP_LUMINOUS_STATE, qx7::STATE_CHANGED);
  (*states.mutable_lamp_luminous_states()->mutable_states())[1] = 2;
  (*states.mutable_lamp_luminous_states()->mutable_states())[2] = 2;
  (*states.mutable_lamp_luminous_states()->mutable_states())[3] = 1;  // no such lamp
  hub.push(states);
  EXPECT_TRUE(receives("A", m["A"], {kRawAmberLamp1}));
  EXPECT_TRUE(receives("C", m["C"], {kRawAmberLamp1}));
  EXPECT_TRUE(receives("B", m["B"], {simple_frame(2, 1, "255,191,0")}));
  EXPECT_TRUE(beacond->wait_for("CmdControlReceiver: luminous update: sent 2, unreachable 1", 5s));

  // A state without a pattern reaches nobody.
  m = marks(all);
  qx7::Notification unknown = notification(qx7::NOTIFY_LAMP_LUMINOUS_STATE, qx7::STATE_CHANGED);
  (*unknown.mutable_lamp_luminous_states()->mutable_states())[1] = 9;
  hub.push(unknown);
  EXPECT_TRUE(beacond->wait_for("CmdControlReceiver: luminous update: sent 0, unreachable 1", 5s));
  // The complete state map is for the wireless lamps: no parent is connected.
  hub.push(notification(qx7::NOTIFY_LAMP_LUMINOUS_STATE, qx7::ALL_STATES));
  EXPECT_TRUE(eventually(
      [&] { return !beacond->texts_from("CmdControlReceiver: update_uhf_children: ").empty(); }, 5s));
  for (const std::string& lamp : all) EXPECT_TRUE(receives(lamp, m[lamp], {}));

  // Tests take the pattern from the lamp's own configuration.
  m = marks(all);
  qx7::Notification test = notification(qx7::CONTROL_LAMP, qx7::TEST_LAMP);
  test.mutable_test_lamp_request()->set_lamp_id(2);
  test.mutable_test_lamp_request()->set_input_state(1);
  hub.push(test);
  EXPECT_TRUE(receives("B", m["B"], {simple_frame(2, 2, "255,0,0", 500)}));
  EXPECT_TRUE(beacond->wait_for("CmdControlReceiver: TEST_LAMP: OK, 0", 5s));
  test.mutable_test_lamp_request()->set_lamp_id(1);
  test.mutable_test_lamp_request()->set_input_state(7);
  hub.push(test);
  ASSERT_TRUE(beacond->wait_for("CmdControlReceiver: TEST_LAMP: NG, 12", 5s));
  EXPECT_TRUE(logs_in_order({"CmdControlReceiver: TEST_LAMP: NG, 12",
                             "no pattern config for this input state: 7"}));

  m = marks(all);
  qx7::Notification test_all = notification(qx7::CONTROL_LAMP, qx7::TEST_LAMP_ALL);
  test_all.mutable_test_lamp_all_request()->set_input_state(1);
  hub.push(test_all);
  EXPECT_TRUE(receives("A", m["A"], {simple_frame(1, 1, "0,255,0")}));
  EXPECT_TRUE(receives("C", m["C"], {simple_frame(1, 1, "0,255,0")}));
  EXPECT_TRUE(receives("B", m["B"], {simple_frame(2, 2, "255,0,0", 500)}));
  EXPECT_TRUE(beacond->wait_for("CmdControlReceiver: TEST_LAMP_ALL: OK, 0", 5s));

  // Preview: every lamp dark first, then the pattern on one lamp...
  m = marks(all);
  qx7::Notification preview = notification(qx7::CONTROL_LAMP, qx7::PREVIEW_LUMINOUS);
  qx7::PreviewPatternRequest* request = preview.mutable_preview_pattern_request();
  request->set_id(2);
  request->mutable_pattern()->mutable_simple()->set_mode(3);
  request->mutable_pattern()->mutable_simple()->mutable_color()->set_red(9);
  request->mutable_pattern()->mutable_simple()->mutable_color()->set_green(8);
  request->mutable_pattern()->mutable_simple()->mutable_color()->set_blue(7);
  hub.push(preview);
  EXPECT_TRUE(receives("B", m["B"], {off_frame(2), simple_frame(2, 3, "9,8,7")}));
  EXPECT_TRUE(receives("A", m["A"], {off_frame(1)}));
  EXPECT_TRUE(receives("C", m["C"], {off_frame(1)}));
  EXPECT_TRUE(beacond->wait_for("CmdControlReceiver: PREVIEW_LUMINOUS: OK, 0", 5s));
  // ...or on all of them...
  m = marks(all);
  request->set_all(true);
  hub.push(preview);
  EXPECT_TRUE(receives("A", m["A"], {off_frame(1), simple_frame(1, 3, "9,8,7")}));
  EXPECT_TRUE(receives("B", m["B"], {off_frame(2), simple_frame(2, 3, "9,8,7")}));
  EXPECT_TRUE(receives("C", m["C"], {off_frame(1), simple_frame(1, 3, "9,8,7")}));
  // ...and a reset brings back every lamp's current state.
  m = marks(all);
  request->set_reset(true);
  hub.push(preview);
  EXPECT_TRUE(receives("A", m["A"], {off_frame(1), simple_frame(1, 1, "0,255,0")}));
  EXPECT_TRUE(receives("C", m["C"], {off_frame(1), simple_frame(1, 1, "0,255,0")}));
  EXPECT_TRUE(receives("B", m["B"], {off_frame(2), simple_frame(2, 1, "255,191,0")}));
  EXPECT_TRUE(beacond->wait_for("CmdControlReceiver: GetCurrentLuminousStates: OK, 2", 5s));

  // Parent flag: the one lamp named by its detect id.
  m = marks(all);
  qx7::Notification parent = notification(qx7::CONTROL_LAMP, qx7::REQUEST_SET_PARENT);
  parent.mutable_set_parent_request()->set_id(detect_id(kMacB));
  parent.mutable_set_parent_request()->set_parent(true);
  hub.push(parent);
  EXPECT_TRUE(receives("B", m["B"], {"type=30 arg=0 size=19 mac=" + kMacB + " parent=1"}));
  EXPECT_TRUE(receives("A", m["A"], {}));
  EXPECT_TRUE(beacond->wait_for("CmdControlReceiver: REQUEST_SET_PARENT: OK, 0", 5s));

  // New patterns: every lamp gets its current state in the new pattern,
  // whichever of beacond's two readers handles the update first.
  m = marks(all);
  hub.update_installation(installation(R"(patterns {
      patterns { key: 1 value { simple { mode: 6 color { blue: 255 } } } }
      patterns { key: 2 value { simple { mode: 7 } } } })"));
  EXPECT_TRUE(receives("A", m["A"], {simple_frame(1, 6, "0,0,255")}));
  EXPECT_TRUE(receives("C", m["C"], {simple_frame(1, 6, "0,0,255")}));
  EXPECT_TRUE(receives("B", m["B"], {simple_frame(2, 7, "0,0,0")}));
}

TEST_F(BeacondSystem, LampReconnectingBeforeItsOldConnectionIsReapedStaysRegistered) {
  start({lamp_spec("A", 1, kMacA, "fe80::11")});
  ASSERT_TRUE(bound(1));
  ASSERT_TRUE(subscribed());
  const uint32_t old_id = detect_id(kMacA);
  lamps->command("A reconnect");
  ASSERT_TRUE(bound(2));
  const uint32_t new_id = detect_id(kMacA);
  ASSERT_NE(new_id, old_id);

  // The old connection is reaped by its own detect id...
  ASSERT_TRUE(eventually([&] { return !reports_with_state(1).empty(); }, 9s));
  EXPECT_EQ(reports_with_state(1)[0].detect_id(), old_id);
  EXPECT_TRUE(eventually([&] { return unregistered() == std::vector<uint32_t>{old_id}; }, 5s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(unregistered(), std::vector<uint32_t>{old_id});
  // ...and the new one keeps its connection and registration.
  EXPECT_EQ(lamps->lines_from("A closed").size(), 1u);
  const size_t mark = frames("A").size();
  qx7::Notification states = notification(qx7::NOTIFY_LAMP_LUMINOUS_STATE, qx7::STATE_CHANGED);
  (*states.mutable_lamp_luminous_states()->mutable_states())[1] = 1;
  hub.push(states);
  EXPECT_TRUE(receives("A", mark, {simple_frame(1, 1, "0,255,0")}));
}

TEST_F(BeacondSystem, StatehubRestartResynchronisesTheRegistry) {
  start({lamp_spec("A", 1, kMacA, "fe80::11"), lamp_spec("B", 2, kMacB, "fe80::12")});
  ASSERT_TRUE(bound(2));
  ASSERT_TRUE(beacond->wait_for("CmdConfigReader: Init GetAllRules: OK", 5s));
  // The control receiver sends statehub the registry each time it
  // subscribes, the first time too: the counts start after that.
  ASSERT_TRUE(eventually([&] { return !beacond->texts_from("DeviceElementLinker: resynced ").empty(); }, 30s));
  const std::string resynced = "DeviceElementLinker: resynced 2 lamps with statehub";
  const size_t resyncs = beacond->count(resynced);
  const size_t ready = hub.calls("ReadyCommander").size();
  const size_t exist = hub.calls("SetExistLamps").size();

  ASSERT_TRUE(hub.restart());
  ASSERT_TRUE(beacond->wait_for("Reconnected to server.", 15s, 2));  // both readers
  ASSERT_TRUE(hub.wait_for_calls("SetExistLamps", exist + 2, 10s));
  // Once per re-subscription: more when the stand-in's restart makes the
  // stream drop once more before it stays.
  EXPECT_GE(hub.calls("ReadyCommander").size(), ready + 1);
  std::vector<qx7::SetStateRequest> sent = hub.set_state_requests("SetExistLamps");
  std::vector<std::string> macs = {sent[exist].lamp_info().mac(), sent[exist + 1].lamp_info().mac()};
  EXPECT_EQ(macs, (std::vector<std::string>{kMacA, kMacB}));  // in detect id order, whole
  EXPECT_TRUE(beacond->wait_for(resynced, 5s, resyncs + 1));
  // The cache fetched everything again.
  EXPECT_TRUE(beacond->wait_for("CmdConfigReader: Init GetAllRules: OK", 5s, 2));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(hub.calls("SetExistLamps").size(), exist + 2);
}

TEST_F(BeacondSystem, TerminatesInOrderWithLampsConnectedAndFramesInFlight) {
  start({lamp_spec("A", 1, kMacA, "fe80::11"), lamp_spec("B", 2, kMacB, "fe80::12")});
  ASSERT_TRUE(bound(2));
  ASSERT_TRUE(subscribed());
  qx7::Notification test_all = notification(qx7::CONTROL_LAMP, qx7::TEST_LAMP_ALL);
  test_all.mutable_test_lamp_all_request()->set_input_state(1);
  for (int i = 0; i < 20; ++i) hub.push(test_all);
  beacond->process().signal(SIGTERM);
  ASSERT_EQ(beacond->process().wait_exit(15s), std::optional<int>(0));
  EXPECT_TRUE(in_order(beacond->texts(), {"beacond terminating on signal 15.",
                                          "beacond: controller stopped.",
                                          "Commander::stop: watch_task joined",
                                          "Commander::stop: tcp_task joined",
                                          "Commander::stop: udp_task joined",
                                          "Commander::stop: config reader stopped",
                                          "beacond: commander stopped.",
                                          "beacond terminate complete."}));
  const std::string err = beacond->err();
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos);
  EXPECT_EQ(err.find("runtime error"), std::string::npos);
  EXPECT_TRUE(lamps->wait_for("A closed reason=station closed", 5s));
  EXPECT_TRUE(lamps->wait_for("B closed reason=station closed", 5s));
}

// Whatever statehub does while beacond starts or runs, a terminating signal
// ends it within 5 s through its stop step; a call statehub holds gets the
// shutdown's grace time (1.5 s) and is then ended. (A frozen statehub with
// lamps connected: the update system test.)
TEST_F(BeacondSystem, StopsPromptlyWhateverStatehubDoes) {
  struct Case {
    const char* what;
    const char* held;  // the RPC statehub holds, or none: statehub goes away
  };
  const std::vector<Case> cases = {
      {"frozen during the start-up fetch", "GetLampsConfig"},
      {"frozen during the announcement", "ReadyCommander"},
      {"gone", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.held != nullptr) hub.stall_rpc(c.held);
    const size_t calls = c.held != nullptr ? hub.calls(c.held).size() : 0;
    beacond = std::make_unique<Beacond>();
    if (c.held != nullptr) {
      ASSERT_TRUE(hub.wait_for_calls(c.held, calls + 1, 30s)) << beacond->err();
    } else {
      ASSERT_TRUE(beacond->wait_for("start listening socket", 30s));
      hub.stop();
    }
    const auto signalled = std::chrono::steady_clock::now();
    beacond->process().signal(SIGTERM);
    EXPECT_EQ(beacond->process().wait_exit(10s), std::optional<int>(0));
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
    const std::vector<std::string> texts = beacond->texts();
    std::vector<std::string> order = {"beacond terminating on signal 15.", "beacond: commander stopped.",
                                      "beacond terminate complete."};
    if (c.held != nullptr) {
      order.insert(order.begin() + 1, std::string("statehub call ") + c.held + " ended by shutdown");
    }
    EXPECT_TRUE(in_order(texts, order));
    EXPECT_EQ(texts.back(), "beacond terminate complete.");
    // Ended by shutdown, the announcement is no failure.
    EXPECT_EQ(beacond->count("could not notify statehub of beacond start"), 0u);
    if (c.held != nullptr) hub.clear_rpc_script(c.held);
  }
}

// Another process listening on the lamp port: its socket, or -1. With
// SO_REUSEADDR, as beacond binds it: connections an earlier test left in
// TIME_WAIT on the port must not keep it from binding.
int hold_lamp_port() {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_port = htons(50000);
  if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || listen(fd, 1) != 0)) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// A process already listening on the lamp port (the one test that shortens
// a wait: 30 tries one second apart would take half a minute).
TEST_F(BeacondSystem, TakenLampPortFailsTheStart) {
  const int holder = hold_lamp_port();
  ASSERT_GE(holder, 0);

  // Three seconds of tries: time enough to see the PID file on a busy machine.
  Beacond failing({"-p", "/tmp/beacond.pid"}, {}, "listen_retry=100");
  EXPECT_TRUE(eventually([] { return access("/tmp/beacond.pid", F_OK) == 0; }, 30s));
  EXPECT_EQ(failing.process().wait_exit(40s), std::optional<int>(71));
  for (int attempt = 1; attempt <= 30; ++attempt) {
    EXPECT_EQ(failing.count("listen on port 50000 failed: Address already in use (retry " +
                            std::to_string(attempt) + "/30)"),
              1u);
  }
  EXPECT_TRUE(in_order(failing.texts(), {"Commander::start: could not listen on port 50000",
                                         "beacond: failed to start: could not listen on port 50000"}));
  EXPECT_EQ(failing.count("beacond: controller stopped."), 0u);
  EXPECT_NE(access("/tmp/beacond.pid", F_OK), 0);
  close(holder);
}

// A signal while beacond waits for a taken port (real one-second tries) ends
// it through its stop step, not after thirty tries.
TEST_F(BeacondSystem, SignalWhileThePortIsTakenStopsAtOnce) {
  const int holder = hold_lamp_port();
  ASSERT_GE(holder, 0);
  beacond = std::make_unique<Beacond>();
  ASSERT_TRUE(beacond->wait_for("listen on port 50000 failed: Address already in use (retry 1/30)", 30s));
  const auto signalled = std::chrono::steady_clock::now();
  beacond->process().signal(SIGTERM);
  EXPECT_EQ(beacond->process().wait_exit(10s), std::optional<int>(0));
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
  EXPECT_TRUE(in_order(beacond->texts(), {"beacond terminating on signal 15.",
                                          "Commander::start: listening ended by shutdown",
                                          "beacond: commander stopped.", "beacond terminate complete."}));
  EXPECT_EQ(beacond->count("beacond: failed to start: listening ended by shutdown"), 0u);
  close(holder);
}

TEST_F(BeacondSystem, LampPortFreedWhileRetryingIsTakenAtTheNextTry) {
  const int holder = hold_lamp_port();
  ASSERT_GE(holder, 0);
  auto failed_tries = [&] { return beacond->texts_from("listen on port 50000 failed: ").size(); };
  const auto started = std::chrono::steady_clock::now();
  start({});
  ASSERT_TRUE(beacond->wait_for("listen on port 50000 failed: Address already in use (retry 2/30)", 30s));
  // The log may reach the test late: a try may already be under way.
  const size_t failed_before = failed_tries();
  close(holder);
  ASSERT_TRUE(beacond->wait_for("start listening socket", 5s));
  const size_t failed = failed_tries();
  EXPECT_LE(failed, failed_before + 1);
  // Tries one second apart: n failed tries and the good one span n seconds.
  EXPECT_GE(std::chrono::steady_clock::now() - started, static_cast<long>(failed) * 1000ms - 50ms);

  lamps = std::make_unique<LampSim>(net, std::vector<std::string>{lamp_spec("A", 1, kMacA, "fe80::11", "announce=0")});
  ASSERT_TRUE(eventually([&] { return lamps->ready() == 1; }, 20s));
  lamps->command("A announce");
  EXPECT_TRUE(bound(1));
}

// Only the test build's beacond_timed lets the environment shorten waits:
// the shipped program does not even hold the variable's name.
TEST(BeacondProgram, ShippedProgramHasNoTimingSeam) {
  auto holds = [](const char* program, const std::string& text) {
    std::ifstream in(program, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(in && !bytes.empty()) << program;
    return memmem(bytes.data(), bytes.size(), text.data(), text.size()) != nullptr;
  };
  EXPECT_FALSE(holds(BEACOND_PROGRAM, "BEACOND_TEST_TIMING"));
  EXPECT_TRUE(holds(BEACOND_TIMED_PROGRAM, "BEACOND_TEST_TIMING"));
}

// An ImLamp as another host on the link could send it: from the station
// namespace's own address, straight to the discovery port.
void send_forged_imlamp(const std::string& mac, const std::string& lla, uint32_t lamp_id) {
  LampFields fields;
  fields.extra = 1;
  fields.lamp_id = lamp_id;
  fields.lamp_lla = lla;
  fields.mac = mac;
  fields.connection_type = 1;
  fields.firmware_version = "1.4.1";
  const DiscoveryRecord record = make_lamp_discovery_record(kRecordImLamp, LampRecord::make(fields));
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(kDiscoveryPort);
  to.sin6_scope_id = if_nametoindex("eth0");
  inet_pton(AF_INET6, "fe80::1", &to.sin6_addr);
  int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sendto(fd, record.bytes.data(), record.bytes.size(), 0,
                   reinterpret_cast<const sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(record.bytes.size()));
  close(fd);
}

TEST_F(BeacondSystem, OnlyALampItselfCanEndItsConnectionByAnnouncing) {
  start({lamp_spec("A", 1, kMacA, "fe80::11"), lamp_spec("B", 2, kMacB, "fe80::12")});
  ASSERT_TRUE(bound(2));
  const uint32_t a = detect_id(kMacA);

  // Another host claims to be lamp A, and to be a new lamp elsewhere.
  send_forged_imlamp(kMacA, "fe80::11", 1);
  send_forged_imlamp("02:00:00:00:00:99", "fe80::12", 2);
  EXPECT_TRUE(beacond->wait_for("ImLamp for registered " + kMacA +
                                    " came from fe80::1, not its connection; ignoring it",
                                5s));
  EXPECT_TRUE(beacond->wait_for("ImLamp naming fe80::12 came from fe80::1, ignoring it", 5s));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(lamps->lines_from("A closed").empty());
  EXPECT_TRUE(lamps->lines_from("- imstation-reply").empty());
  EXPECT_TRUE(unregistered().empty());

  // A itself announcing again ends its connection; its next announce is
  // answered and it binds anew.
  lamps->command("A announce");
  EXPECT_TRUE(lamps->wait_for("A closed reason=station closed", 5s));
  EXPECT_TRUE(eventually([&] { return unregistered() == std::vector<uint32_t>{a}; }, 5s));
  lamps->command("A announce");
  ASSERT_TRUE(bound(3));
  EXPECT_NE(detect_id(kMacA), a);
  // The reaped old connection has no registration left.
  EXPECT_TRUE(beacond->wait_for("Error getting device: ", 9s));
  EXPECT_EQ(unregistered(), std::vector<uint32_t>{a});
}

// The lamp port is open on every address, but only a link-local neighbour
// on "eth0" may be a lamp: it would get the firmware pass phrase.
TEST_F(BeacondSystem, OnlyLinkLocalPeersOnTheLampInterfaceAreAccepted) {
  start({});
  ASSERT_TRUE(beacond->wait_for("start listening socket", 30s));
  for (const char* from : {"::1", "::ffff:127.0.0.1"}) {
    SCOPED_TRACE(from);
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(kStationPort);
    inet_pton(AF_INET6, from, &to.sin6_addr);
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    // Closed without a word: no bind reply, no ping.
    timeval wait{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte = 0;
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
    close(fd);
    EXPECT_TRUE(beacond->wait_for(
        "refusing connection from " + std::string(from) + ": not a link-local peer on eth0", 5s));
  }
  EXPECT_TRUE(hub.set_state_requests("SetLampStates").empty());
}

TEST_F(BeacondSystem, StartGoesOnWhenStatehubRefusesTheAnnouncement) {
  hub.fail_rpc("ReadyCommander", 14, "not now");
  start({lamp_spec("A", 1, kMacA, "fe80::11")});
  ASSERT_TRUE(beacond->wait_for("could not notify statehub of beacond start", 30s));
  ASSERT_TRUE(beacond->wait_for("start listening socket", 30s));
  EXPECT_GE(hub.calls("ReadyCommander").size(), 30u);
  EXPECT_TRUE(in_order(beacond->texts(), {"could not notify statehub of beacond start",
                                          "start listening socket"}));
  EXPECT_TRUE(bound(1));
}

TEST_F(BeacondSystem, AnnouncementAnsweredWithAnErrorCodeCountsAsNotified) {
  hub.set_reply_code("ReadyCommander", 5, "busy");
  start({});
  ASSERT_TRUE(beacond->wait_for("start listening socket", 30s));
  EXPECT_TRUE(in_order(beacond->texts(), {"notified statehub of beacond start",
                                          "start listening socket"}));
  EXPECT_EQ(beacond->count("could not notify statehub of beacond start"), 0u);
}

}  // namespace
