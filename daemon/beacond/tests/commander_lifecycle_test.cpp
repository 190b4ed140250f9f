// The Commander's start and stop in a private network namespace that has no
// "eth0" (only lo): the listener works, discovery keeps retrying its set-up.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "commander.h"
#include "device_element_linker.h"
#include "statehub_standin.h"
#include "support/line_order.h"
#include "support/log_capture.h"
#include "timing.h"
#include "timing_overrides.h"

namespace {

using namespace std::chrono_literals;

class Lifecycle : public testing::Test {
 protected:
  void SetUp() override {
    // Timing overrides left by an earlier test are cleared before any wait here depends on them.
    reset_timing();
    // Port 0 lets the system pick a free port; address() then reports the one actually bound.
    ASSERT_TRUE(hub.start("127.0.0.1:0"));
    channel = grpc::CreateChannel(hub.address(), grpc::InsecureChannelCredentials());
    commander.init(channel);
  }
  void TearDown() override {
    commander.stop();
    reset_timing();
  }

  statehub::StandIn hub;
  std::shared_ptr<grpc::Channel> channel;
  DeviceElementLinker registry;
  // registry is declared before commander, so it is built first and destroyed after the commander
  // that points to it.
  Commander commander{&registry};
  LogCapture log;
};

TEST_F(Lifecycle, WithoutTheLampInterfaceDiscoveryRetriesAndStopIsPrompt) {
  ASSERT_TRUE(commander.start().ok());
  EXPECT_TRUE(commander.is_listening());
  const std::string setup_failed =
      "Error creating multicast socket: setsockopt IPV6_MULTICAST_IF: No such device";
  // Real one-second pauses: two attempts within about a second.
  ASSERT_TRUE(log.wait_for(setup_failed, 2500ms, 2));

  // Without eth0 the host has no link-local address, so the search fails before anything is sent.
  Result<> search = commander.search_devices(0);
  EXPECT_EQ(search.code, SYSTEM_ERROR);
  EXPECT_EQ(search.message, "Error getting my link local address");
  EXPECT_EQ(commander.send_imstation("fe80::5").message, "failed sending data: No such device");

  const auto before = std::chrono::steady_clock::now();
  // Discovery is sleeping between one-second retries here, yet stop must join every task within
  // 1.5 s.
  EXPECT_TRUE(commander.stop().ok());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);
  EXPECT_FALSE(commander.is_listening());
  // The tasks must be joined in this order, and only after listening had started.
  EXPECT_TRUE(in_order(log.texts(), {"start listening socket", "Commander::stop: watch_task joined",
                                     "Commander::stop: tcp_task joined",
                                     "Commander::stop: udp_task joined",
                                     "Commander::stop: config reader stopped"}));
}

// Repeated start and stop calls are no-ops: only the first of each pair logs, and a restart
// listens anew.
TEST_F(Lifecycle, StartAndStopAreIdempotent) {
  log.clear();
  EXPECT_TRUE(commander.stop().ok());
  EXPECT_TRUE(log.texts().empty());  // never started: nothing to say

  ASSERT_TRUE(commander.start().ok());
  ASSERT_TRUE(commander.start().ok());
  EXPECT_EQ(log.count("start listening socket"), 1u);
  EXPECT_TRUE(commander.stop().ok());
  EXPECT_TRUE(commander.stop().ok());
  EXPECT_EQ(log.count("Commander::stop: watch_task joined"), 1u);

  // A stopped commander may start again.
  ASSERT_TRUE(commander.start().ok());
  EXPECT_EQ(log.count("start listening socket"), 2u);
}

TEST(TimingOverrides, NamedWaitsChangeAndBadEntriesAreRefused) {
  reset_timing();
  std::string error;
  // Entries are comma-separated name=value pairs; values are milliseconds, so 20 becomes 20ms.
  EXPECT_TRUE(apply_timing_overrides("listen_retry=20,watch_interval=300", &error));
  EXPECT_EQ(timing().listen_retry, 20ms);
  EXPECT_EQ(timing().watch_interval, 300ms);
  EXPECT_EQ(timing().listen_tries, 30);  // counts are not waits
  // Refused: an unknown name, an empty value, trailing junk, a negative number and a name without
  // '='; each error must quote the bad entry.
  for (const char* bad : {"bogus=1", "listen_retry=", "listen_retry=5x", "listen_retry=-3", "ping_interval"}) {
    EXPECT_FALSE(apply_timing_overrides(bad, &error)) << bad;
    EXPECT_NE(error.find(bad), std::string::npos);
  }
  reset_timing();
}

}  // namespace
