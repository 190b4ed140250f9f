// Shutdown of statehub calls against the stand-in: an answer within the
// grace time stands, what is unanswered when it ends is cancelled, and later
// calls never reach statehub.
#include "statehub_calls.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <chrono>
#include <future>
#include <memory>

#include "qx7/v1/qx7.grpc.pb.h"
#include "result.h"
#include "statehub_standin.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;

const std::string kEnded = "statehub call ReadyCommander ended by shutdown";

class StatehubCalls : public ::testing::Test {
 protected:
  StatehubCalls() {
    statehub_calls::reset();
    EXPECT_TRUE(hub.start("127.0.0.1:0"));
    stub = qx7::SetStateService::NewStub(grpc::CreateChannel(hub.address(), grpc::InsecureChannelCredentials()));
  }
  ~StatehubCalls() override { statehub_calls::reset(); }

  // ReadyCommander without deadline, through the shutdown's registration.
  grpc::Status ready() {
    grpc::ClientContext context;
    qx7::CommonReply reply;
    return call_statehub("ReadyCommander", context,
                         [&] { return stub->ReadyCommander(&context, qx7::EmptyRequest(), &reply); });
  }
  // A ReadyCommander that statehub holds.
  std::future<grpc::Status> held_call() {
    hub.stall_rpc("ReadyCommander");
    const size_t before = hub.calls("ReadyCommander").size();
    auto held = std::async(std::launch::async, [this] { return ready(); });
    EXPECT_TRUE(hub.wait_for_calls("ReadyCommander", before + 1, 10s));
    return held;
  }

  LogCapture log;
  statehub::StandIn hub;
  std::unique_ptr<qx7::SetStateService::Stub> stub;
};

TEST_F(StatehubCalls, AnAnswerWithinTheGraceTimeStands) {
  std::future<grpc::Status> held = held_call();
  statehub_calls::begin_shutdown(std::chrono::hours(1));
  hub.release_rpc("ReadyCommander");
  ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(held.get().ok());
  // What stopping sends still goes out.
  EXPECT_TRUE(ready().ok());
  statehub_calls::end_shutdown();
  EXPECT_FALSE(statehub_calls::cancelled());
  EXPECT_EQ(hub.calls("ReadyCommander").size(), 2u);
  EXPECT_FALSE(log.has(kEnded));
}

TEST_F(StatehubCalls, WhatIsUnansweredWhenTheGraceTimeEndsIsCancelled) {
  std::future<grpc::Status> held = held_call();
  statehub_calls::begin_shutdown(200ms);
  ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
  const grpc::Status ended = held.get();
  EXPECT_EQ(ended.error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_TRUE(ended_by_shutdown(ended));

  // Later calls fail at once, without reaching statehub.
  hub.release_rpc("ReadyCommander");
  const grpc::Status later = ready();
  EXPECT_EQ(later.error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_EQ(later.error_message(), "CANCELLED");
  EXPECT_TRUE(ended_by_shutdown(ResultCode::CANCELLED));
  EXPECT_EQ(hub.calls("ReadyCommander").size(), 1u);
  statehub_calls::end_shutdown();

  // Each call so ended is logged once, as a NOTICE.
  const std::vector<LogLine> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u) << log.text();
  for (const LogLine& line : lines) {
    EXPECT_EQ(line.text, kEnded);
    EXPECT_EQ(line.priority, LOG_NOTICE);
  }
}

// Without a shutdown a cancelled call is someone else's failure.
TEST_F(StatehubCalls, OnlyAShutdownEndsCalls) {
  hub.fail_rpc("ReadyCommander", grpc::StatusCode::CANCELLED, "by statehub");
  const grpc::Status refused = ready();
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_FALSE(ended_by_shutdown(refused));
  EXPECT_FALSE(ended_by_shutdown(ResultCode::CANCELLED));
  EXPECT_TRUE(log.texts().empty()) << log.text();
}

}  // namespace
