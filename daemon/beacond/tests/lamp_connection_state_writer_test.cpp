// Connection-state reports against the statehub stand-in on a free local
// port: plain reports carry no token, answers carry token and result code as
// present fields even when both are 0 (statehub tells "answer with code 0"
// from "no answer" by presence alone).
#include "lamp_connection_state_writer.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "statehub_standin.h"

namespace {

using namespace std::chrono_literals;

class StateWriter : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hub.start("127.0.0.1:0"));
    writer = std::make_unique<Commander::LampConnectionStateWriter>(
        grpc::CreateChannel(hub.address(), grpc::InsecureChannelCredentials()));
  }

  statehub::StandIn hub;
  std::unique_ptr<Commander::LampConnectionStateWriter> writer;
};

// Three calls are each checked against the single SetLampStates request they produce. A plain
// write leaves token and result code absent. write_reply sets both as present fields, even as 0
// and 0, and passes the state through unchanged, an empty one included.
TEST_F(StateWriter, TokenAndResultCodeArePresentOnlyInAnswers) {
  qx7::LampConnectionState bound;
  bound.set_detect_id(4);
  bound.set_lamp_id(9);
  bound.set_state(3);
  struct Case {
    const char* name;
    std::function<Result<>()> call;
    qx7::LampConnectionState sent;
    bool answer;
    uint32_t token;
    uint32_t result_code;
  };
  const Case cases[] = {
      {"plain report", [&] { return writer->write(bound); }, bound, false, 0, 0},
      {"answer with token and code 0", [&] { return writer->write_reply(bound, 0, 0); }, bound,
       true, 0, 0},
      {"answer to a refused request",
       [&] { return writer->write_reply(qx7::LampConnectionState(), 7, 12); },
       qx7::LampConnectionState(), true, 7, 12},
  };
  for (const Case& c : cases) {
    // Calls are cleared per case so exactly one request is seen.
    hub.clear_calls();
    Result<> r = c.call();
    EXPECT_TRUE(r.ok()) << c.name << ": " << r.message;
    std::vector<qx7::SetStateRequest> sent = hub.set_state_requests("SetLampStates");
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].has_request_token(), c.answer) << c.name;
    EXPECT_EQ(sent[0].has_result_code(), c.answer) << c.name;
    EXPECT_EQ(sent[0].request_token(), c.token) << c.name;
    EXPECT_EQ(sent[0].result_code(), c.result_code) << c.name;
    // The state field must be present even when the state is empty.
    ASSERT_TRUE(sent[0].has_lamp_connection_state()) << c.name;
    EXPECT_EQ(sent[0].lamp_connection_state().ShortDebugString(), c.sent.ShortDebugString())
        << c.name;
  }
}

// A refusal with code 3 is returned with its message, and a transport failure with gRPC code 14
// comes back as UNAVAILABLE with the hub's message.
TEST_F(StateWriter, FailuresAreReturnedNotSuccess) {
  hub.set_reply_code("SetLampStates", 3, "refused");
  Result<> refused = writer->write_reply(qx7::LampConnectionState(), 5, 0);
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ(refused.message, "refused");

  hub.fail_rpc("SetLampStates", 14, "down");
  Result<> lost = writer->write(qx7::LampConnectionState());
  EXPECT_EQ(lost.code, UNAVAILABLE);
  EXPECT_EQ(lost.message, "down");
}

}  // namespace
