// Lamp frames that become statehub calls, against the stand-in on a free
// local port.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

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
    timing().frame_pause = 10ms;
    ASSERT_TRUE(hub.start("127.0.0.1:0"));
    channel = grpc::CreateChannel(hub.address(), grpc::InsecureChannelCredentials());
    detect_id = *registry.register_device(LampEnd::record("02:00:00:00:00:42"), false).value;
  }
  // After any change to the timing record: its threads read it.
  void bind() {
    conn = std::make_unique<Connection>(channel, &registry);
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
  std::unique_ptr<Connection> conn;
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
  const Case cases[] = {{12, 9, 2, 0}, {13, 9, 3, 0}, {14, 9, 6, 0}, {15, 37, 4, 37}, {16, 9, 5, 100}};
  for (const Case& c : cases) ASSERT_TRUE(lamp.put_frame(c.type, c.arg));
  ASSERT_TRUE(hub.wait_for_calls("SetLampUpdateState", 5, 5s));
  auto requests = hub.set_state_requests("SetLampUpdateState");
  ASSERT_EQ(requests.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(cases[i].type);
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
  ASSERT_TRUE(lamp.put_frame(kFrameChildrenUpdateRequest, 0xDEADBEEF, std::vector<uint8_t>(8, 1)));
  ASSERT_TRUE(hub.wait_for_calls("RequestUpdateChildren", 1, 5s));
  EXPECT_EQ(hub.calls("RequestUpdateChildren")[0].request, "value: 3735928559");
}

TEST_F(ConnectionReports, FailuresAreLoggedAndTheConnectionGoesOn) {
  bind();
  // Before set_identity the detect id is 0: no MAC, no call.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(lamp.put_frame(kFrameUpdateFirmwareSuccess, 0));
  std::this_thread::sleep_for(300ms);
  conn->set_identity(detect_id, false);
  hub.fail_rpc("SetLampUpdateState", 14, "down");
  hub.fail_rpc("RequestUpdateChildren", 13, "broken");
  ASSERT_TRUE(lamp.put_frame(kFrameUpdateFirmwareContinued, 50));
  ASSERT_TRUE(lamp.put_frame(kFrameChildrenUpdateRequest, 1));
  ASSERT_TRUE(hub.wait_for_calls("RequestUpdateChildren", 1, 5s));
  std::this_thread::sleep_for(200ms);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("CmdControlReceiver: UpdateFirmware_Success: failed to get mac address.\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("CmdControlReceiver: UpdateFirmware_Continued: NG\n"), std::string::npos) << log;
  EXPECT_NE(log.find("CmdControlReceiver: RequestUpdateChildren: NG\n"), std::string::npos) << log;
  EXPECT_EQ(hub.calls("SetLampUpdateState").size(), 1u);
  EXPECT_EQ(conn->get_state(), ConnectionState::Connected);
}

TEST_F(ConnectionReports, FramesAreHandledHalfASecondApart) {
  timing().frame_pause = 500ms;
  bind();
  conn->set_identity(detect_id, false);
  ASSERT_TRUE(lamp.put_frame(kFrameUpdateFirmwareContinued, 1));
  ASSERT_TRUE(lamp.put_frame(kFrameUpdateFirmwareContinued, 2));
  ASSERT_TRUE(hub.wait_for_calls("SetLampUpdateState", 1, 5s));
  auto first = std::chrono::steady_clock::now();
  EXPECT_FALSE(hub.wait_for_calls("SetLampUpdateState", 2, 350ms));
  ASSERT_TRUE(hub.wait_for_calls("SetLampUpdateState", 2, 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - first, 350ms);
}

}  // namespace
