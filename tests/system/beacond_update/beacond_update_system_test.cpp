// Wireless children updates and a firmware transfer through the whole
// system: the statehub stand-in and `beacond -f` in the station's network
// namespace, simulated lamps in another one. The transfer moves on only as
// the lamp's progress reports travel through statehub and back.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board_tree.h"
#include "station_test_bed.h"
#include "statehub_standin.h"
#include "support/line_order.h"

namespace {

using namespace std::chrono_literals;

// Wireless lamps 16..31. Luminous state 1: simple; 2: raw bytes with a
// simple part (mode 128 carries the value into the slot).
const char* const kInstallation = R"(
  ethernet_range { type: 1 }
  wireless_range { type: 2 }
  patterns {
    patterns { key: 1 value { simple { mode: 3 color { red: 255 green: 128 blue: 16 } } } }
    patterns { key: 2 value { data: "\x01\x02" simple { mode: 128 value: 5
                               color { red: 255 green: 255 blue: 255 } } } }
  }
)";

const char* const kFirmware = "/etc/lamp_firmware/firmware.bin";
const char* const kPassPhraseFile = "/etc/beacond/firmware_pass_phrase";
const char* const kPhrase = "test-phrase-not-real";  // obviously not a real one
const std::string kParentMac = "02:00:00:00:00:0a";
const std::string kOldMac = "02:00:00:00:00:0b";

qx7::Notification notification(uint32_t topic, uint32_t sub_type) {
  qx7::Notification n;
  n.set_topic(topic);
  n.set_sub_type(sub_type);
  return n;
}

qx7::Notification wireless_states(uint32_t topic, uint32_t sub_type) {
  qx7::Notification n = notification(topic, sub_type);
  auto& states = *n.mutable_lamp_luminous_states()->mutable_states();
  states[1] = 1;  // an Ethernet lamp: not a wireless slot
  states[17] = 1;
  states[18] = 2;
  return n;
}

// As lampsim prints a frame 29 for those states: mode byte, then colour.
std::string expected_frame_29() {
  std::string slots;
  for (int i = 0; i < 16; ++i) {
    slots += i == 0 ? "" : ",";
    slots += i == 1 ? "03:f08010" : i == 2 ? "85:f0f0f0" : "00:000000";
  }
  return "type=29 arg=0 size=44 tag=vex range=2 slots=" + slots;
}

std::string sha256_of(const std::string& path) {
  std::string digest;
  if (FILE* pipe = ::popen(("sha256sum " + path).c_str(), "r")) {
    char text[65] = {};
    if (std::fread(text, 1, 64, pipe) == 64) digest = text;
    ::pclose(pipe);
  }
  return digest;
}

class BeacondUpdates : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(net.error(), "");
    statehub::Installation setup;
    std::string error;
    ASSERT_TRUE(statehub::parse_installation(kInstallation, &setup, &error)) << error;
    hub = std::make_unique<statehub::StandIn>(setup);
    ASSERT_TRUE(hub->start("0.0.0.0:50051"));
    std::string image(8292, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 31 % 251);
    board.write(kFirmware, image);
  }
  void TearDown() override {
    if (HasFailure() && beacond) std::fprintf(stderr, "beacond said:\n%s", beacond->err().c_str());
    if (HasFailure() && lamps) {
      for (const std::string& line : lamps->lines()) std::fprintf(stderr, "lampsim: %s\n", line.c_str());
    }
  }

  // beacond on the board tree, a parent lamp at the offered version and a
  // lamp of older firmware; true once both are reported bound (linked and
  // listed, so commands reach them) and the control requests are heard.
  // The lamps are up first and announce themselves once, when the station
  // announces itself: a periodic announce that crossed the station's answer
  // would reach it after the lamp registered, and a lamp announcing again
  // while connected is dropped (the protocol's rule), after it was reported
  // bound.
  bool start() {
    lamps = std::make_unique<LampSim>(
        net, std::vector<std::string>{lamp_spec("P", 1, kParentMac, "fe80::11", "parent=1,announce=0"),
                                      lamp_spec("F", 2, kOldMac, "fe80::12", "version=1.3.9,announce=0")});
    // Generous: a busy machine starts a sanitized program slowly.
    if (!eventually([&] { return lamps->ready() == 2; }, 20s)) return false;
    beacond = std::make_unique<Beacond>(std::vector<std::string>{},
                                        std::vector<std::string>{"BOARD_ROOT=" + board.root()});
    return eventually([&] { return bound_lamps() == 2 && control_subscribed(); }, 40s);
  }
  size_t bound_lamps() const {
    size_t n = 0;
    for (const qx7::SetStateRequest& r : hub->set_state_requests("SetLampStates")) {
      if (r.lamp_connection_state().state() == 3) ++n;
    }
    return n;
  }
  bool control_subscribed() const {
    for (const std::vector<uint32_t>& topics : hub->subscriptions()) {
      for (uint32_t topic : topics) {
        if (topic == qx7::CONTROL_LAMP) return true;
      }
    }
    return false;
  }
  uint32_t detect_id(const std::string& mac) const {
    uint32_t id = 0;
    for (const qx7::SetStateRequest& r : hub->set_state_requests("SetExistLamps")) {
      if (r.lamp_info().mac() == mac) id = r.lamp_info().detect_id();
    }
    return id;
  }
  std::vector<qx7::LampUpdateState> update_states(uint32_t id) const {
    std::vector<qx7::LampUpdateState> states;
    for (const qx7::SetStateRequest& r : hub->set_state_requests("SetLampUpdateState")) {
      if (r.lamp_update_state().detect_id() == id) states.push_back(r.lamp_update_state());
    }
    return states;
  }
  void update_firmware(uint32_t id) {
    qx7::Notification n = notification(qx7::CONTROL_LAMP, qx7::UPDATE_LAMP_FIRMWARE);
    n.mutable_lamp_specifier()->set_id(id);
    hub->push(n);
  }
  bool phrase_logged() const { return beacond->err().find(kPhrase) != std::string::npos; }

  LampNetwork net;
  BoardTree board;
  std::unique_ptr<statehub::StandIn> hub;
  std::unique_ptr<Beacond> beacond;
  std::unique_ptr<LampSim> lamps;
};

TEST_F(BeacondUpdates, WirelessStatesReachTheParentLamp) {
  ASSERT_TRUE(start());
  hub->push(wireless_states(qx7::NOTIFY_LAMP_LUMINOUS_STATE, qx7::ALL_STATES));
  EXPECT_TRUE(lamps->wait_for("P frame " + expected_frame_29(), 5s));
  hub->push(wireless_states(qx7::CONTROL_LAMP, qx7::REQUEST_UPDATE_CHILDREN));
  EXPECT_TRUE(lamps->wait_for("P frame " + expected_frame_29(), 5s, 2));
  EXPECT_TRUE(beacond->wait_for("CmdControlReceiver: REQUEST_UPDATE_CHILDREN", 5s));
  // Only parents relay wireless lamps.
  EXPECT_TRUE(lamps->lines_from("F frame type=29").empty());
}

TEST_F(BeacondUpdates, FirmwareTransferPacedByTheLampsReportsThroughStatehub) {
  // Generous: the transfer is paced by the lamp, and a loaded machine
  // running the sanitizer build is slow; nothing here is a timing rule.
  constexpr auto kEventWait = 20s;
  board.write(kPassPhraseFile, std::string(kPhrase) + "\n", 0600);
  ASSERT_TRUE(start());
  EXPECT_EQ(beacond->count("firmware pass phrase not set"), 0u);
  const uint32_t old_lamp = detect_id(kOldMac);

  // The offer goes to every lamp, each answering that it needs it.
  hub->push(notification(qx7::CONTROL_LAMP, qx7::GET_REQUIRED_UPDATE));
  const std::string offer = "frame type=20 arg=0 size=278 version=1.4.1 file_size=8292 "
                            "pass_phrase_length=" + std::to_string(std::strlen(kPhrase));
  EXPECT_TRUE(lamps->wait_for("P " + offer, kEventWait));
  EXPECT_TRUE(lamps->wait_for("F " + offer, kEventWait));
  EXPECT_TRUE(beacond->wait_for("CmdControlReceiver: GET_REQUIRED_UPDATE: OK, 0", kEventWait));
  ASSERT_TRUE(eventually([&] { return !update_states(old_lamp).empty(); }, kEventWait));
  const size_t before = update_states(old_lamp).size();

  update_firmware(old_lamp);
  EXPECT_TRUE(lamps->wait_for("F firmware size=8292 sha256=" + sha256_of(board.path(kFirmware)),
                              20s));
  EXPECT_TRUE(lamps->wait_for("F sent type=16 arg=0 size=0", kEventWait));
  EXPECT_EQ(lamps->lines_from("F frame type=21").size(), 3u);
  EXPECT_TRUE(lamps->lines_from("P frame type=21").empty());
  EXPECT_TRUE(beacond->wait_for("CmdControlReceiver: UPDATE_LAMP_FIRMWARE: OK, 0", kEventWait));

  // statehub saw the lamp start, progress with every chunk, then succeed.
  ASSERT_TRUE(eventually([&] { return update_states(old_lamp).back().state() == 5; }, kEventWait));
  std::vector<qx7::LampUpdateState> states = update_states(old_lamp);
  states.erase(states.begin(), states.begin() + static_cast<long>(before));
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states.front().state(), 3u);  // the offer at the start of the transfer
  uint32_t progress = 0;
  for (size_t i = 1; i + 1 < states.size(); ++i) {
    EXPECT_EQ(states[i].state(), 4u);
    EXPECT_GT(states[i].progress(), progress);
    progress = states[i].progress();
  }
  EXPECT_EQ(states.back().state(), 5u);
  EXPECT_EQ(states.back().progress(), 100u);
  EXPECT_EQ(states.back().mac(), kOldMac);
  EXPECT_FALSE(phrase_logged());
}

// statehub freezes while a firmware transfer runs and a lamp is lost: the
// lamp's progress report and the lost lamp's report hang. A terminating
// signal still ends beacond within 5 s, in order: the reports get the
// shutdown's grace time (1.5 s), then they are ended, logged as such and not
// as failures.
TEST_F(BeacondUpdates, StopsPromptlyWhileStatehubHoldsItsReports) {
  board.write(kPassPhraseFile, std::string(kPhrase) + "\n", 0600);
  ASSERT_TRUE(start());
  const uint32_t old_lamp = detect_id(kOldMac);
  hub->push(notification(qx7::CONTROL_LAMP, qx7::GET_REQUIRED_UPDATE));
  ASSERT_TRUE(eventually([&] { return !update_states(old_lamp).empty(); }, 5s));

  for (const char* rpc : {"GetLampsConfig", "GetLuminousPatterns", "GetWirelessLampIdRange",
                          "GetEthernetLampIdRange", "GetAllRules", "GetCurrentLuminousStates",
                          "ReadyCommander", "SetExistLamps", "SetLampStates", "SetLuminousStates",
                          "SetLampUpdateState", "RequestUpdateChildren"}) {
    hub->stall_rpc(rpc);
  }
  // The first chunk goes out; the lamp's progress report is held.
  const size_t reports = hub->calls("SetLampUpdateState").size();
  update_firmware(old_lamp);
  ASSERT_TRUE(eventually([&] { return !lamps->lines_from("F frame type=21").empty(); }, 20s));
  ASSERT_TRUE(hub->wait_for_calls("SetLampUpdateState", reports + 1, 10s));
  // The parent lamp goes; the watch task's report of it is held.
  const size_t states = hub->calls("SetLampStates").size();
  lamps->command("P disconnect");
  ASSERT_TRUE(hub->wait_for_calls("SetLampStates", states + 1, 15s));

  const auto signalled = std::chrono::steady_clock::now();
  beacond->process().signal(SIGTERM);
  EXPECT_EQ(beacond->process().wait_exit(10s), std::optional<int>(0));
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);

  const std::vector<std::string> texts = beacond->texts();
  EXPECT_TRUE(in_order(texts, {"beacond terminating on signal 15.", "beacond: controller stopped.",
                               "Commander::stop: watch_task joined", "Commander::stop: tcp_task joined",
                               "Commander::stop: udp_task joined", "Commander::stop: config reader stopped",
                               "beacond: commander stopped.", "beacond terminate complete."}));
  EXPECT_EQ(texts.back(), "beacond terminate complete.");
  EXPECT_TRUE(contains(texts, "statehub call SetLampUpdateState ended by shutdown"));
  EXPECT_TRUE(contains(texts, "statehub call SetLampStates ended by shutdown"));
  for (const char* failure :
       {"CmdControlReceiver: UpdateFirmware_Continued: NG", "Error unregistering device: CANCELLED"}) {
    EXPECT_FALSE(contains(texts, failure)) << failure;
  }
}

TEST_F(BeacondUpdates, WithoutAPassPhraseNoFirmwareIsOffered) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(beacond->wait_for("firmware pass phrase not set", 5s));
  EXPECT_EQ(beacond->count("firmware pass phrase not set"), 1u);
  update_firmware(detect_id(kOldMac));
  EXPECT_TRUE(beacond->wait_for("CmdControlReceiver: UPDATE_LAMP_FIRMWARE: NG, 1", 5s));
  // The message line follows the outcome line.
  EXPECT_TRUE(beacond->wait_for("firmware pass phrase not set", 5s, 2));
  EXPECT_EQ(beacond->count("firmware pass phrase not set"), 2u);
  EXPECT_TRUE(lamps->lines_from("F frame type=20").empty());
}

}  // namespace
