// Lamp frames that become statehub calls, against the stand-in on a free
// local port.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "connection.h"
#include "device_element_linker.h"
#include "lamp_end.h"
#include "statehub_standin.h"
#include "timing.h"

namespace {

using namespace std::chrono_literals;

class ConnectionReports : public testing::Test {
 protected:
  void SetUp() override {
    reset_timing();
    // A 10 ms pause between handled frames keeps the tests quick; a test that needs another value
    // sets it before bind.
    timing().frame_pause = 10ms;
    ASSERT_TRUE(hub.start("127.0.0.1:0"));
    channel = grpc::CreateChannel(hub.address(), grpc::InsecureChannelCredentials());
    // The detect id the registry assigns is kept, to pass to set_identity and to compare with each
    // report.
    detect_id = *registry.register_device(LampEnd::record("02:00:00:00:00:42"), false).value;
  }
  // After any change to the timing record: its threads read it.
  void bind() {
    // The connection is created here rather than in SetUp, so a test's timing changes are in place
    // before its threads start.
    conn = std::make_shared<Connection>(channel, &registry);
    // The bind record is queued first, so start finds it waiting and completes the handshake.
    lamp.put(LampEnd::bind_bytes(kRecordBind, LampEnd::record("02:00:00:00:00:42")));
    ASSERT_TRUE(conn->start(lamp.station).ok());
  }
  void TearDown() override {
    conn.reset();
    reset_timing();
  }

  statehub::StandIn hub;
  std::shared_ptr<grpc::Channel> channel;
  DeviceElementLinker registry;
  uint32_t detect_id = 0;
  LampEnd lamp;
  std::shared_ptr<Connection> conn;
};

TEST_F(ConnectionReports, FirmwareFramesReportUpdateStates) {
  bind();
  conn->set_identity(detect_id, false);
  struct Case {
    uint32_t type;
    uint32_t arg;
    uint32_t state;
    uint32_t progress;
  };
  // Each row holds frame type, argument, expected state and progress: 15 with argument 37 reports
  // progress 37, 16 reports 100 whatever its argument, and the others report 0.
  const Case cases[] = {{12, 9, 2, 0}, {13, 9, 3, 0}, {14, 9, 6, 0}, {15, 37, 4, 37}, {16, 9, 5, 100}};
  for (const Case& c : cases) ASSERT_TRUE(lamp.put_frame(c.type, c.arg));
  // Frames are handled in order, so the five requests line up with the rows.
  ASSERT_TRUE(hub.wait_for_calls("SetLampUpdateState", 5, 5s));
  auto requests = hub.set_state_requests("SetLampUpdateState");
  ASSERT_EQ(requests.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(cases[i].type);
    // These reports are unsolicited, so they carry no request token and no result code.
    EXPECT_FALSE(requests[i].has_request_token());
    EXPECT_FALSE(requests[i].has_result_code());
    ASSERT_TRUE(requests[i].has_lamp_update_state());
    const qx7::LampUpdateState& s = requests[i].lamp_update_state();
    EXPECT_EQ(s.detect_id(), detect_id);
    EXPECT_EQ(s.mac(), "02:00:00:00:00:42");
    EXPECT_EQ(s.state(), cases[i].state);
    EXPECT_EQ(s.progress(), cases[i].progress);
  }
  EXPECT_EQ(conn->get_state(), ConnectionState::Connected);
}

TEST_F(ConnectionReports, ChildrenUpdateRequestPassesTheArgument) {
  bind();
  // The argument is 0xDEADBEEF, 3735928559 in decimal; the eight payload bytes do not appear in
  // the request.
  ASSERT_TRUE(lamp.put_frame(kFrameChildrenUpdateRequest, 0xDEADBEEF, std::vector<uint8_t>(8, 1)));
  ASSERT_TRUE(hub.wait_for_calls("RequestUpdateChildren", 1, 5s));
  EXPECT_EQ(hub.calls("RequestUpdateChildren")[0].request, "value: 3735928559");
}

TEST_F(ConnectionReports, FailuresAreLoggedAndTheConnectionGoesOn) {
  bind();
  // Frames are handled in order, so a call that a later frame makes shows
  // that the frames before it are done.
  testing::internal::CaptureStderr();
  // Before set_identity the detect id is 0: no MAC, no call.
  ASSERT_TRUE(lamp.put_frame(kFrameUpdateFirmwareSuccess, 0));
  ASSERT_TRUE(lamp.put_frame(kFrameChildrenUpdateRequest, 1));
  ASSERT_TRUE(hub.wait_for_calls("RequestUpdateChildren", 1, 5s));
  conn->set_identity(detect_id, false);
  // Scripted failures, with gRPC status codes 14 and 13, for the two calls the next frames make.
  hub.fail_rpc("SetLampUpdateState", 14, "down");
  hub.fail_rpc("RequestUpdateChildren", 13, "broken");
  ASSERT_TRUE(lamp.put_frame(kFrameUpdateFirmwareContinued, 50));
  ASSERT_TRUE(lamp.put_frame(kFrameChildrenUpdateRequest, 1));
  ASSERT_TRUE(hub.wait_for_calls("RequestUpdateChildren", 2, 5s));
  // Only the update-state script is cleared, so the next report succeeds and its call is the
  // second one counted.
  hub.clear_rpc_script("SetLampUpdateState");
  ASSERT_TRUE(lamp.put_frame(kFrameUpdateFirmwareNotRequired, 0));
  ASSERT_TRUE(hub.wait_for_calls("SetLampUpdateState", 2, 5s));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("CmdControlReceiver: UpdateFirmware_Success: failed to get mac address.\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("CmdControlReceiver: UpdateFirmware_Continued: NG\n"), std::string::npos) << log;
  EXPECT_NE(log.find("CmdControlReceiver: RequestUpdateChildren: NG\n"), std::string::npos) << log;
  // Frame 16 made no call; the failed frame 15 and frame 12 did.
  EXPECT_EQ(hub.calls("SetLampUpdateState").size(), 2u);
  // Failed calls are logged, not fatal: the connection stays connected.
  EXPECT_EQ(conn->get_state(), ConnectionState::Connected);
}

TEST_F(ConnectionReports, FramesAreHandledHalfASecondApart) {
  // Set before bind, which creates the connection whose threads read it.
  timing().frame_pause = 500ms;
  bind();
  conn->set_identity(detect_id, false);
  ASSERT_TRUE(lamp.put_frame(kFrameUpdateFirmwareContinued, 1));
  ASSERT_TRUE(lamp.put_frame(kFrameUpdateFirmwareContinued, 2));
  ASSERT_TRUE(hub.wait_for_calls("SetLampUpdateState", 1, 5s));
  auto first = std::chrono::steady_clock::now();
  // Well under the pause, so a late look at the first call still holds.
  EXPECT_FALSE(hub.wait_for_calls("SetLampUpdateState", 2, 250ms));
  ASSERT_TRUE(hub.wait_for_calls("SetLampUpdateState", 2, 5s));
  // The second call came at least 250 ms after the first was seen, so the frames were spaced by
  // the pause.
  EXPECT_GE(std::chrono::steady_clock::now() - first, 250ms);
}

TEST_F(ConnectionReports, ForgetLampTakesTheMacUpToItsFirstNul) {
  bind();
  conn->set_identity(detect_id, false);
  // Linking gives the forget frame a connection to unlink for the registered MAC.
  ASSERT_TRUE(registry.link_connection("02:00:00:00:00:42", conn).ok());
  // 32 bytes with no NUL: the whole text is taken as the MAC and matches nothing.
  const std::string whole(32, 'q');
  std::vector<uint8_t> padded(32, 0);
  const std::string mac = "02:00:00:00:00:42";
  std::copy(mac.begin(), mac.end(), padded.begin());

  testing::internal::CaptureStderr();
  // Each forget is followed by a frame whose call shows it has been handled.
  ASSERT_TRUE(lamp.put_frame(kFrameForgetLamp, 0, std::vector<uint8_t>(whole.begin(), whole.end())));
  ASSERT_TRUE(lamp.put_frame(kFrameChildrenUpdateRequest, 1));
  ASSERT_TRUE(hub.wait_for_calls("RequestUpdateChildren", 1, 5s));
  ASSERT_TRUE(lamp.put_frame(kFrameForgetLamp, 0, padded));
  ASSERT_TRUE(lamp.put_frame(kFrameChildrenUpdateRequest, 2));
  ASSERT_TRUE(hub.wait_for_calls("RequestUpdateChildren", 2, 5s));
  std::string log = testing::internal::GetCapturedStderr();

  // 32 bytes without NUL: all of them are the MAC text.
  EXPECT_NE(log.find("Failed to unlink connection: source Connection not found" + whole + "\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("Failed to unregister device: Not found: " + whole + "\n"), std::string::npos)
      << log;
  // The NUL-padded MAC raised no unlink failure.
  EXPECT_EQ(log.find("Failed to unlink connection: source Connection not found" + mac),
            std::string::npos) << log;
  // The registered MAC followed by NULs: unlinked and unregistered.
  EXPECT_EQ(registry.has_device(mac).code, NOT_FOUND);
  EXPECT_EQ(registry.get_connection(detect_id).code, NOT_FOUND);
  // Forgetting its own MAC unlinks it in the registry but does not end this connection.
  EXPECT_EQ(conn->get_state(), ConnectionState::Connected);
}

}  // namespace
