// The notification reader against the statehub stand-in on the fixed
// address, inside the test's own network namespace.
#include "qx7_rpc_event_reader.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "daemon_frame.h"
#include "qx7/v1/qx7.pb.h"
#include "statehub_standin.h"
#include "support/line_order.h"
#include "support/log_capture.h"
#include "timing.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The exact log texts the tests expect from the reader: a broken stream, a restored connection and
// the end of reading. A change in the reader's wording has to be made here too, or the log
// comparisons fail.
const std::string kDisconnected = "Disconnected to server.";
const std::string kReconnected = "Reconnected to server.";
const std::string kEndRead = "End read.";

// Records the request token of each notification and the time of each subscription under one
// mutex, and wakes waiters through one condition variable, so a test can block until the reader's
// thread has handed over enough.
class RecordingReader : public QX7RpcEventReader {
 public:
  using QX7RpcEventReader::QX7RpcEventReader;
  // Stopping here, before this class's mutex and vectors are destroyed, keeps the reader's thread
  // from calling the overrides below on destroyed members; the base destructor runs only after
  // them.
  ~RecordingReader() override { stop(); }

  std::vector<uint32_t> tokens() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tokens_;
  }
  std::vector<Clock::time_point> subscribed_at() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return subscribed_at_;
  }
  // The predicate is checked under the lock before any wait, so tokens that arrived before the
  // call count. Returns false when fewer than n arrived within the timeout.
  bool wait_for_tokens(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return tokens_.size() >= n; });
  }
  bool wait_for_subscribed(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return subscribed_at_.size() >= n; });
  }

 protected:
  // The token is appended under the lock, and waiters are woken after it is released, so they do
  // not wake only to block on the mutex.
  void on_notification(const qx7::Notification& notification) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tokens_.push_back(notification.request_token());
    }
    changed_.notify_all();
  }
  void on_subscribed() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      subscribed_at_.push_back(Clock::now());
    }
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<uint32_t> tokens_;
  std::vector<Clock::time_point> subscribed_at_;
};

qx7::Notification notification(uint32_t topic, uint32_t token) {
  qx7::Notification n;
  n.set_topic(topic);
  n.set_sub_type(qx7::TEST_LAMP);
  n.set_request_token(token);
  return n;
}

// The reader's topics, in the order statehub's recorded subscription is compared against.
const std::vector<uint32_t> kTopics = {qx7::CONTROL_DEVICE, qx7::CONTROL_LAMP,
                                       qx7::NOTIFY_LAMP_LUMINOUS_STATE};

class ReaderTest : public ::testing::Test {
 protected:
  // The log is cleared last, so each test sees only what the reader logs, not what starting the
  // hub or connecting wrote. The one channel is also shared with the extra readers in
  // StopRightAfterStartEndsAtOnce.
  void SetUp() override {
    reset_timing();
    ASSERT_TRUE(hub.start(kStatehubAddress));
    auto connected = connect_to_server(kStatehubAddress);
    ASSERT_TRUE(connected.ok()) << connected.message;
    channel = *connected.value;
    reader = std::make_unique<RecordingReader>(channel, kTopics);
    log.clear();
  }
  // The reader is stopped here, while the hub and the log capture still exist.
  void TearDown() override { reader.reset(); }

  // Starts the reader and waits until its stream is open at statehub.
  void start_subscribed() {
    ASSERT_EQ(reader->start(), 0);
    ASSERT_TRUE(hub.wait_for_subscribers(1, 5s));
  }

  static std::chrono::milliseconds took(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
  }

  LogCapture log;
  statehub::StandIn hub;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<RecordingReader> reader;
};

TEST_F(ReaderTest, SubscribesWithItsTopicsAndHandsOverNotificationsInOrder) {
  start_subscribed();
  // The hub records one topic list per subscription; exactly one list means one subscription so
  // far.
  EXPECT_EQ(hub.subscriptions(), std::vector<std::vector<uint32_t>>{kTopics});
  EXPECT_TRUE(reader->wait_for_subscribed(1, 1s));
  const std::vector<uint32_t> topics = {qx7::CONTROL_LAMP, qx7::CONTROL_DEVICE,
                                        qx7::NOTIFY_LAMP_LUMINOUS_STATE};
  std::vector<uint32_t> expected;
  // token % 3 picks the topic: token 1 gets CONTROL_DEVICE, 2 gets NOTIFY_LAMP_LUMINOUS_STATE, 3
  // gets CONTROL_LAMP. Mixing topics checks that the order holds across topics, not just within
  // one.
  for (uint32_t token = 1; token <= 30; ++token) {
    hub.push(notification(topics[token % topics.size()], token));
    expected.push_back(token);
  }
  ASSERT_TRUE(reader->wait_for_tokens(expected.size(), 5s));
  EXPECT_EQ(reader->tokens(), expected);
  EXPECT_EQ(reader->subscribed_at().size(), 1u);
  EXPECT_TRUE(log.texts().empty());
}

TEST_F(ReaderTest, StopCancelsAnOpenStream) {
  start_subscribed();
  const auto before = Clock::now();
  reader->stop();
  EXPECT_LT(took(before), 1000ms);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{kDisconnected, kEndRead}));
  // A second stop returns at once and logs nothing.
  const auto again = Clock::now();
  reader->stop();
  EXPECT_LT(took(again), 100ms);
  EXPECT_EQ(log.texts().size(), 2u);
  // The disconnect line is logged at LOG_ALERT and the end of reading at LOG_NOTICE.
  EXPECT_EQ(log.lines()[0].priority, LOG_ALERT);
  EXPECT_EQ(log.lines()[1].priority, LOG_NOTICE);
}

TEST_F(ReaderTest, StopRightAfterStartEndsAtOnce) {
  // Twenty rounds give a stop that races the reader's thread, before its stream is open, many
  // chances to show up. Each round must still log both texts, in order.
  for (int round = 0; round < 20; ++round) {
    RecordingReader quick(channel, kTopics);
    log.clear();
    const auto before = Clock::now();
    ASSERT_EQ(quick.start(), 0);
    quick.stop();
    EXPECT_LT(took(before), 1000ms);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{kDisconnected, kEndRead})) << "round " << round;
  }
}

// A reader that was never started must stop twice and be destroyed without waiting on anything or
// logging.
TEST_F(ReaderTest, ReaderNeverStartedStopsAtOnceAndLogsNothing) {
  const auto before = Clock::now();
  reader->stop();
  reader->stop();
  reader.reset();
  EXPECT_LT(took(before), 100ms);
  EXPECT_TRUE(log.texts().empty());
}

TEST_F(ReaderTest, ResubscribesWithTheSameTopicsAfterStatehubRestarts) {
  start_subscribed();
  ASSERT_TRUE(hub.restart());
  // Reconnecting after a restart can take a long time, hence 20 seconds. After it, the hub holds
  // two equal topic lists, one per subscription.
  ASSERT_TRUE(log.wait_for(kReconnected, 20s)) << ::testing::PrintToString(log.texts());
  ASSERT_TRUE(hub.wait_for_subscribers(1, 5s));
  EXPECT_TRUE(in_order(log.texts(), {kDisconnected, kReconnected}));
  EXPECT_EQ(hub.subscriptions(), (std::vector<std::vector<uint32_t>>{kTopics, kTopics}));
  EXPECT_TRUE(reader->wait_for_subscribed(2, 1s));
  hub.push(notification(qx7::CONTROL_LAMP, 7));
  ASSERT_TRUE(reader->wait_for_tokens(1, 5s));
  EXPECT_EQ(reader->tokens(), std::vector<uint32_t>{7});
}

TEST_F(ReaderTest, StopDuringTheReconnectWaitReturnsWithinASecond) {
  start_subscribed();
  hub.stop();
  ASSERT_TRUE(log.wait_for(kDisconnected, 5s));
  // By 1500 ms the reader is waiting for the channel to become READY again; stopping then must add
  // only kEndRead to the log.
  std::this_thread::sleep_for(1500ms);  // well inside the wait for READY
  std::vector<std::string> before_stop = log.texts();
  ASSERT_EQ(before_stop.back(), kDisconnected);
  const auto before = Clock::now();
  reader->stop();
  EXPECT_LT(took(before), 1500ms);
  before_stop.push_back(kEndRead);
  EXPECT_EQ(log.texts(), before_stop);
}

// Real values: a stream ended by statehub is followed at once by the next
// subscription, and so is the first quick, empty end; from the second one in
// a row the reader keeps to one subscription a second.
TEST_F(ReaderTest, ResubscribesAtOnceButDoesNotSpinOnStreamsEndedAtOnce) {
  // at[0] is the first subscription. After the 1200 ms sleep, at[1] must follow the end of that
  // long stream within 700 ms, and at[2] the first quick end within 700 ms; at[3] and at[4] come
  // at least 900 ms after the one before.
  start_subscribed();
  std::this_thread::sleep_for(1200ms);  // this stream did not end quickly
  hub.refuse_subscriptions(true);
  hub.end_streams();
  // Five subscriptions: the first, then four made because the hub refuses the stream.
  ASSERT_TRUE(reader->wait_for_subscribed(5, 10s));
  const std::vector<Clock::time_point> at = reader->subscribed_at();
  EXPECT_LT(at[1] - (at[0] + 1200ms), 700ms) << "after the stream that statehub ended";
  EXPECT_LT(at[2] - at[1], 700ms) << "after the first quick end";
  EXPECT_GE(at[3] - at[2], 900ms) << "after the second quick end";
  EXPECT_GE(at[4] - at[3], 900ms);
  // Streams are welcome again: the next subscription stays open.
  hub.refuse_subscriptions(false);
  ASSERT_TRUE(hub.wait_for_subscribers(1, 3s));
  hub.push(notification(qx7::CONTROL_DEVICE, 9));
  ASSERT_TRUE(reader->wait_for_tokens(1, 5s));
  // Stop also ends the pause between quick subscriptions promptly.
  hub.refuse_subscriptions(true);
  hub.end_streams();
  // Two more subscriptions put the reader into its one-second pause between quick ends; stop must
  // cut that pause short, within 500 ms.
  ASSERT_TRUE(reader->wait_for_subscribed(reader->subscribed_at().size() + 2, 5s));
  const auto before = Clock::now();
  reader->stop();
  EXPECT_LT(took(before), 500ms);
  EXPECT_EQ(log.texts().back(), kEndRead);
}

}  // namespace
