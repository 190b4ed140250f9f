// The writer base's outcome rule against the statehub stand-in.
#include "rpc_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon_frame.h"
#include "statehub_standin.h"

namespace {

using namespace std::chrono_literals;

// Derived privately, so only write is public. write builds the request, calls the stub and leaves
// the code and message to rpc_outcome.
class LuminousStateWriter : private QX7RpcWriter<qx7::LampLuminousStates> {
 public:
  using QX7RpcWriter::QX7RpcWriter;
  Result<> write(const qx7::LampLuminousStates& states) override {
    grpc::ClientContext context;
    qx7::SetStateRequest request;
    *request.mutable_lamp_luminous_states() = states;
    qx7::CommonReply reply;
    const grpc::Status status = stub->SetLuminousStates(&context, request, &reply);
    return rpc_outcome(status, reply);
  }
};

qx7::LampLuminousStates some_states() {
  qx7::LampLuminousStates states;
  (*states.mutable_states())[3] = 2;
  return states;
}

class WriterTest : public ::testing::Test {
 protected:
  std::shared_ptr<grpc::Channel> channel =
      grpc::CreateChannel(kStatehubAddress, grpc::InsecureChannelCredentials());
  statehub::StandIn hub;
};

// No hub is started here, so the channel's address has nothing listening. The call fails with a
// gRPC error and its own text.
TEST_F(WriterTest, StatehubNotRunningGivesUnavailableWithItsText) {
  LuminousStateWriter writer(channel);
  const Result<> result = writer.write(some_states());
  EXPECT_EQ(result.code, UNAVAILABLE);
  EXPECT_FALSE(result.message.empty());
  EXPECT_NE(result.message, "Success");
}

TEST_F(WriterTest, OutcomeOfACallThatReachesStatehub) {
  ASSERT_TRUE(hub.start(kStatehubAddress));
  LuminousStateWriter writer(channel);
  struct Case {
    const char* what;
    bool fail;           // gRPC status instead of a reply
    uint32_t code;       // reply code or gRPC status code
    std::string message;
    int32_t expected_code;
  };
  // Reply codes 3 and 8 come back unchanged, and 12 becomes UNKNOWN. The two gRPC failures show
  // that only some statuses keep their meaning: NOT_FOUND stays, but DEADLINE_EXCEEDED becomes
  // INTERNAL.
  const std::vector<Case> cases = {
      {"accepted", false, 0, "", SUCCESS},
      {"reply code 3 passes on", false, 3, "lamp busy", 3},
      {"reply code 8 passes on", false, 8, "bad frame", PROTOCOL_ERROR},
      {"reply code 12 is unknown", false, 12, "odd", UNKNOWN},
      {"gRPC NOT_FOUND", true, 5, "no such lamp", NOT_FOUND},
      {"gRPC DEADLINE_EXCEEDED", true, 4, "late", INTERNAL},
  };
  // Before each call, the hub is set to either answer with a reply code or fail the RPC, so each
  // case sees only its own setting.
  for (const Case& c : cases) {
    if (c.fail) {
      hub.fail_rpc("SetLuminousStates", static_cast<int>(c.code), c.message);
    } else {
      hub.set_reply_code("SetLuminousStates", c.code, c.message);
    }
    const Result<> result = writer.write(some_states());
    EXPECT_EQ(result.code, c.expected_code) << c.what;
    // On success the message is "Success", not the reply's empty text; on failure it is the hub's
    // text, whether a reply or a gRPC status.
    EXPECT_EQ(result.message, c.expected_code == SUCCESS ? "Success" : c.message) << c.what;
  }
  // The value went out as sent, without the answer fields.
  const std::vector<qx7::SetStateRequest> sent = hub.set_state_requests("SetLuminousStates");
  // One request is recorded per case, failed calls included, so each case's call did reach the
  // hub.
  ASSERT_EQ(sent.size(), cases.size());
  EXPECT_EQ(sent[0].lamp_luminous_states().states().at(3), 2u);
  EXPECT_FALSE(sent[0].has_request_token());
  EXPECT_FALSE(sent[0].has_result_code());
}

}  // namespace
