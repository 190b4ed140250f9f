// The stand-in over a real gRPC channel on 127.0.0.1 (a free port).
#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <string>

#include <gmock/gmock.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "standin_commands.h"
#include "statehub_standin.h"
#include "test_client.h"

namespace {

using namespace statehub_test;
using google::protobuf::util::MessageDifferencer;
using ::testing::HasSubstr;

// EXPECT instead of ASSERT because ASSERT cannot return from a function that returns a value; on
// failure the test goes on with inst as the load left it.
statehub::Installation sample() {
  statehub::Installation inst;
  std::string error;
  EXPECT_TRUE(statehub::load_installation_file(SAMPLE_INSTALLATION, &inst, &error)) << error;
  return inst;
}

class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose; hub.address() then holds the real port for the channel.
    ASSERT_TRUE(hub.start("127.0.0.1:0"));
    channel = channel_to(hub.address());
    set = qx7::SetStateService::NewStub(channel);
    config = qx7::ConfigurationService::NewStub(channel);
    get = qx7::GetStateService::NewStub(channel);
  }

  // Opens a subscription and waits until the stand-in holds it.
  std::unique_ptr<Subscription> subscribe(std::vector<uint32_t> topics) {
    // Waiting for one more than before, rather than for 1, makes a second subscribe in the same
    // test wait for its own stream.
    size_t before = hub.subscriber_count();
    auto s = std::make_unique<Subscription>(channel, std::move(topics));
    EXPECT_TRUE(hub.wait_for_subscribers(before + 1, 5s));
    return s;
  }

  qx7::CommonReply set_luminous(std::map<uint32_t, uint32_t> states, grpc::Status* status) {
    qx7::SetStateRequest req;
    // With an empty map the loop never runs, so the request carries no lamp_luminous_states at
    // all.
    for (auto [lamp, state] : states) (*req.mutable_lamp_luminous_states()->mutable_states())[lamp] = state;
    qx7::CommonReply reply;
    *status = set->SetLuminousStates(context().get(), req, &reply);
    return reply;
  }

  // Declared before the other members, so it is built from the sample before SetUp starts it and
  // connects the stubs.
  statehub::StandIn hub{sample()};
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<qx7::SetStateService::Stub> set;
  std::unique_ptr<qx7::ConfigurationService::Stub> config;
  std::unique_ptr<qx7::GetStateService::Stub> get;
};

TEST_F(StandInTest, EachSubscriberGetsExactlyItsTopicsInOrder) {
  auto config_and_states = subscribe({qx7::NOTIFY_CONFIG_UPDATE, qx7::NOTIFY_LAMP_LUMINOUS_STATE});
  auto states_only = subscribe({qx7::NOTIFY_LAMP_LUMINOUS_STATE});

  // The tokens are distinct, so filtering and order can both be checked by token alone.
  const std::vector<qx7::Notification> sent = {
      notification(qx7::NOTIFY_INPUT_STATE, 0, 1),
      notification(qx7::NOTIFY_CONFIG_UPDATE, qx7::LUMINOUS_PATTERN_UPDATE, 2),
      notification(qx7::NOTIFY_LAMP_LUMINOUS_STATE, qx7::ALL_STATES, 3),
      notification(qx7::CONTROL_LAMP, qx7::TEST_LAMP, 4),
      notification(qx7::NOTIFY_LAMP_LUMINOUS_STATE, qx7::STATE_CHANGED, 5),
      notification(qx7::NOTIFY_CONFIG_UPDATE, qx7::LAMP_CONFIG_UPDATE, 6),
      // Marks the end: nothing else may arrive before it.
      notification(qx7::NOTIFY_LAMP_LUMINOUS_STATE, qx7::STATE_CHANGED, 99),
  };
  for (const auto& n : sent) hub.push(n);

  // Reads until the marker 99, which both subscribers receive last; an empty next() ends the loop
  // so a missing notification fails the comparison instead of hanging the test.
  auto tokens = [](Subscription& s) {
    std::vector<uint32_t> got;
    while (got.empty() || got.back() != 99) {
      auto n = s.next();
      if (!n) break;
      got.push_back(n->request_token());
    }
    return got;
  };
  // Tokens 1 (NOTIFY_INPUT_STATE) and 4 (CONTROL_LAMP) are left out because neither subscriber
  // named those topics.
  EXPECT_EQ(tokens(*config_and_states), (std::vector<uint32_t>{2, 3, 5, 6, 99}));
  EXPECT_EQ(tokens(*states_only), (std::vector<uint32_t>{3, 5, 99}));
  // One entry is recorded for each Subscribe received, two here.
  EXPECT_EQ(hub.subscriptions().size(), 2u);
}

TEST_F(StandInTest, SetCallsAreRecordedAndStatesComeBack) {
  int log[2];
  // Non-blocking, so the single read at the end returns what was written instead of waiting for
  // more.
  ASSERT_EQ(pipe2(log, O_CLOEXEC | O_NONBLOCK), 0);
  hub.set_log_fd(log[1]);
  auto sub = subscribe({qx7::NOTIFY_LAMP_LUMINOUS_STATE, qx7::NOTIFY_LAMP_UPDATE_STATE});

  grpc::Status status;
  qx7::CommonReply reply = set_luminous({{2, 3}, {5, 1}}, &status);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(reply.code(), 0u);

  // A SetLuminousStates echo comes as two notifications: first STATE_CHANGED with only the lamps
  // in the request, then ALL_STATES with the whole map.
  auto changed = sub->next();
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->sub_type(), qx7::STATE_CHANGED);
  EXPECT_EQ(changed->lamp_luminous_states().states().size(), 2u);
  EXPECT_EQ(changed->lamp_luminous_states().states().at(5), 1u);
  auto all = sub->next();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->topic(), qx7::NOTIFY_LAMP_LUMINOUS_STATE);
  EXPECT_EQ(all->sub_type(), qx7::ALL_STATES);
  // Lamps 1 and 3 keep their sample states (0 and 4); lamps 2 and 5 hold the values just set.
  const std::map<uint32_t, uint32_t> expected = {{1, 0}, {2, 3}, {3, 4}, {5, 1}};
  const auto& got = all->lamp_luminous_states().states();
  // Copied into a std::map so the comparison does not depend on the protobuf map's iteration
  // order.
  EXPECT_EQ((std::map<uint32_t, uint32_t>(got.begin(), got.end())), expected);

  // An empty set changes nothing but still reports the whole map.
  set_luminous({}, &status);
  ASSERT_TRUE(status.ok());
  auto only_all = sub->next();
  ASSERT_TRUE(only_all);
  EXPECT_EQ(only_all->sub_type(), qx7::ALL_STATES);

  qx7::LampLuminousStates current;
  ASSERT_TRUE(get->GetCurrentLuminousStates(context().get(), qx7::EmptyRequest(), &current).ok());
  // The stored states hold the same four entries, so the call changed the installation and not
  // only the echo.
  EXPECT_EQ(current.states().size(), expected.size());

  // A firmware update state comes straight back on its own topic.
  qx7::SetStateRequest update;
  update.mutable_lamp_update_state()->set_detect_id(7);
  update.mutable_lamp_update_state()->set_state(4);
  update.mutable_lamp_update_state()->set_progress(40);
  ASSERT_TRUE(set->SetLampUpdateState(context().get(), update, &reply).ok());
  auto back = sub->next();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->topic(), qx7::NOTIFY_LAMP_UPDATE_STATE);
  EXPECT_EQ(back->sub_type(), qx7::STATE_CHANGED);
  EXPECT_EQ(back->payload_case(), qx7::Notification::kLampUpdateState);
  // Compares every field: the echo carries the request's lamp_update_state unchanged.
  EXPECT_TRUE(MessageDifferencer::Equals(back->lamp_update_state(), update.lamp_update_state()));

  // Token and result code: present (even as 0) only when the caller set them.
  qx7::SetStateRequest answer;
  answer.set_request_token(7);
  // Set explicitly to 0: the record reports that the field is present, not only that it is
  // non-zero.
  answer.set_result_code(0);
  answer.mutable_lamp_connection_state()->set_detect_id(1);
  ASSERT_TRUE(set->SetLampStates(context().get(), answer, &reply).ok());
  qx7::SetStateRequest plain;
  plain.mutable_lamp_info()->set_mac("02:00:00:00:00:01");
  ASSERT_TRUE(set->SetExistLamps(context().get(), plain, &reply).ok());
  ASSERT_TRUE(set->ReadyCommander(context().get(), qx7::EmptyRequest(), &reply).ok());

  auto states = hub.calls("SetLampStates");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_TRUE(states[0].has_request_token);
  EXPECT_EQ(states[0].request_token, 7u);
  EXPECT_TRUE(states[0].has_result_code);
  EXPECT_EQ(states[0].result_code, 0u);
  // The recorded one-line text is parsed back into SetStateRequest messages.
  auto exist = hub.set_state_requests("SetExistLamps");
  ASSERT_EQ(exist.size(), 1u);
  EXPECT_FALSE(exist[0].has_request_token());
  EXPECT_EQ(exist[0].lamp_info().mac(), "02:00:00:00:00:01");
  EXPECT_EQ(hub.calls("ReadyCommander").size(), 1u);

  // One line per call, in order.
  hub.set_log_fd(-1);
  std::string text(1 << 16, '\0');
  ssize_t n = read(log[0], text.data(), text.size());
  close(log[0]);
  close(log[1]);
  ASSERT_GT(n, 0);
  // Trimmed to the bytes the single read returned, up to 65536.
  text.resize(static_cast<size_t>(n));
  EXPECT_THAT(text, HasSubstr("call SetLampStates request_token=7 result_code=0 request={"));
  // Unset token and result code are written as "absent", and the request follows as one line of
  // text inside braces.
  EXPECT_THAT(text, HasSubstr("call SetExistLamps request_token=absent result_code=absent "
                              "request={lamp_info { mac: \"02:00:00:00:00:01\" }}\n"));
  // Log lines follow the order in which calls arrived.
  EXPECT_LT(text.find("call SetLampStates"), text.find("call SetExistLamps"));
}

TEST_F(StandInTest, ConfigurationIsServedAndReplacedWithAnnouncement) {
  qx7::ConfigurationReply reply;
  ASSERT_TRUE(config->GetEthernetLampIdRange(context().get(), qx7::EmptyRequest(), &reply).ok());
  EXPECT_EQ(reply.code(), 0u);
  EXPECT_EQ(reply.ethernet_lamp_id_range().type(), 1u);
  ASSERT_TRUE(config->GetLampsConfig(context().get(), qx7::EmptyRequest(), &reply).ok());
  EXPECT_EQ(reply.lamp_config_list().configs().size(), 3u);
  ASSERT_TRUE(config->GetAllRules(context().get(), qx7::EmptyRequest(), &reply).ok());
  EXPECT_EQ(reply.payload_case(), qx7::ConfigurationReply::kLuminousRuleMap);

  auto sub = subscribe({qx7::NOTIFY_CONFIG_UPDATE});
  statehub::Installation update;
  update.mutable_wireless_range()->set_type(3);
  (*update.mutable_patterns()->mutable_patterns())[9].set_data("\x01\x02");
  hub.update_installation(update);

  // Announced in the installation's field order, each with its sub-type.
  auto first = sub->next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->sub_type(), qx7::LUMINOUS_PATTERN_UPDATE);
  EXPECT_EQ(first->luminous_pattern_list().patterns().size(), 1u);
  auto second = sub->next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->sub_type(), qx7::WIRELESS_LAMP_ID_RANGE_UPDATE);
  EXPECT_EQ(second->wireless_lamp_id_range().type(), 3u);

  ASSERT_TRUE(config->GetWirelessLampIdRange(context().get(), qx7::EmptyRequest(), &reply).ok());
  EXPECT_EQ(reply.wireless_lamp_id_range().type(), 3u);
  // Parts not named stay as they were.
  EXPECT_EQ(hub.installation().lamps().configs().size(), 3u);
}

TEST_F(StandInTest, ScriptedRepliesAndFailures) {
  qx7::CommonReply reply;
  // The call still succeeds at the gRPC level; the scripted code and message arrive inside
  // CommonReply.
  hub.set_reply_code("SetLampStates", 3, "busy");
  ASSERT_TRUE(set->SetLampStates(context().get(), qx7::SetStateRequest(), &reply).ok());
  EXPECT_EQ(reply.code(), 3u);
  EXPECT_EQ(reply.message(), "busy");

  // A refused SetLuminousStates changes no state and sends nothing.
  auto sub = subscribe({qx7::NOTIFY_LAMP_LUMINOUS_STATE});
  hub.set_reply_code("SetLuminousStates", 12, "no");
  grpc::Status status;
  EXPECT_EQ(set_luminous({{1, 2}}, &status).code(), 12u);
  // No notification within 200 ms is taken to mean none was sent.
  EXPECT_FALSE(sub->next(200ms));
  // Lamp 1 keeps its sample state of 0.
  EXPECT_EQ(hub.installation().current_states().states().at(1), 0u);

  hub.fail_rpc("GetCurrentLuminousStates", grpc::StatusCode::UNAVAILABLE, "down for test");
  qx7::LampLuminousStates states;
  status = get->GetCurrentLuminousStates(context().get(), qx7::EmptyRequest(), &states);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(status.error_message(), "down for test");
  // A call answered with a failure is recorded all the same.
  EXPECT_EQ(hub.calls("GetCurrentLuminousStates").size(), 1u);  // recorded all the same

  hub.clear_rpc_script("GetCurrentLuminousStates");
  hub.clear_rpc_script("SetLampStates");
  EXPECT_TRUE(get->GetCurrentLuminousStates(context().get(), qx7::EmptyRequest(), &states).ok());
  ASSERT_TRUE(set->SetLampStates(context().get(), qx7::SetStateRequest(), &reply).ok());
  EXPECT_EQ(reply.code(), 0u);
}

TEST_F(StandInTest, StalledCallWaitsUntilReleasedOrStopped) {
  hub.stall_rpc("ReadyCommander");
  auto ready = [&] {
    qx7::CommonReply reply;
    // The 10 s deadline keeps the held call alive well past the 300 ms check and the release.
    return set->ReadyCommander(context(10s).get(), qx7::EmptyRequest(), &reply);
  };
  auto held = std::async(std::launch::async, ready);
  // Waiting for the record first shows that the later timeout comes from the stall and not from a
  // call that has not arrived yet.
  ASSERT_TRUE(hub.wait_for_calls("ReadyCommander", 1, 5s));
  EXPECT_EQ(held.wait_for(300ms), std::future_status::timeout);
  hub.release_rpc("ReadyCommander");
  ASSERT_EQ(held.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(held.get().ok());

  // stop() lets a stalled call go and does not wait for it to be released.
  hub.stall_rpc("ReadyCommander");
  auto stuck = std::async(std::launch::async, ready);
  // Count 2 because the record of the first released call is still kept.
  ASSERT_TRUE(hub.wait_for_calls("ReadyCommander", 2, 5s));
  auto begin = std::chrono::steady_clock::now();
  hub.stop();
  // stop() must return in well under the call's 10 s deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
  ASSERT_EQ(stuck.wait_for(5s), std::future_status::ready);
  // The stalled call ends with a non-OK status instead of a normal answer.
  EXPECT_FALSE(stuck.get().ok());
}

// A busy server: the state changes with the call, its echo comes later, and
// what is sent after the call waits behind the echo.
TEST_F(StandInTest, DelayedEchoesAndWhatFollowsThem) {
  hub.set_echo_delay(500ms);
  auto sub = subscribe({qx7::NOTIFY_LAMP_LUMINOUS_STATE, qx7::CONTROL_LAMP});
  const auto called = std::chrono::steady_clock::now();
  grpc::Status status;
  set_luminous({{2, 1}}, &status);
  ASSERT_TRUE(status.ok()) << status.error_message();
  // The state changes when the call is answered, before its echo is sent.
  EXPECT_EQ(hub.installation().current_states().states().at(2), 1u);
  // Pushed after the call, so it queues behind the delayed echo for this subscriber.
  hub.push(notification(qx7::CONTROL_LAMP, qx7::TEST_LAMP, 4));

  auto changed = sub->next(10s);
  ASSERT_TRUE(changed);
  EXPECT_GE(std::chrono::steady_clock::now() - called, 500ms);
  EXPECT_EQ(changed->sub_type(), qx7::STATE_CHANGED);
  auto all = sub->next();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->sub_type(), qx7::ALL_STATES);
  auto pushed = sub->next();
  ASSERT_TRUE(pushed);
  // The pushed notification arrives third, after both echo notifications, although it was pushed
  // before they were sent.
  EXPECT_EQ(pushed->topic(), qx7::CONTROL_LAMP);
}

TEST_F(StandInTest, EndStreamsOnceAndRefuseNewOnes) {
  auto a = subscribe({qx7::NOTIFY_INPUT_STATE});
  auto b = subscribe({qx7::CONTROL_LAMP});
  hub.end_streams();
  EXPECT_TRUE(a->wait_ended());
  EXPECT_TRUE(b->wait_ended());
  // A stream ended this way closes with an OK status.
  EXPECT_TRUE(a->status().ok());

  // Only the streams open at the time end: a new one stays.
  auto c = subscribe({qx7::NOTIFY_INPUT_STATE});
  hub.push(notification(qx7::NOTIFY_INPUT_STATE, 0, 1));
  ASSERT_TRUE(c->next());
  // Still open after 200 ms: end_streams affected only the streams that existed when it ran.
  EXPECT_FALSE(c->wait_ended(200ms));

  hub.refuse_subscriptions(true);
  Subscription refused(channel, {qx7::NOTIFY_INPUT_STATE});
  EXPECT_TRUE(refused.wait_ended());
  // Every Subscribe received is counted, refused ones included (a, b, c and refused), while only c
  // is still held open.
  EXPECT_EQ(hub.subscriptions().size(), 4u);
  EXPECT_EQ(hub.subscriber_count(), 1u);

  hub.refuse_subscriptions(false);
  auto d = subscribe({qx7::NOTIFY_INPUT_STATE});
  hub.push(notification(qx7::NOTIFY_INPUT_STATE, 0, 2));
  ASSERT_TRUE(d->next());
}

// A stream ended while an echo waits to go: the echo still goes when due,
// then the stream closes, and meanwhile the stand-in answers other calls.
TEST_F(StandInTest, AnEndedStreamWaitsForItsDelayedEchoWithoutHoldingTheServer) {
  hub.set_echo_delay(6s);
  auto sub = subscribe({qx7::NOTIFY_LAMP_LUMINOUS_STATE});
  grpc::Status status;
  set_luminous({{2, 1}}, &status);
  ASSERT_TRUE(status.ok()) << status.error_message();
  hub.end_streams();

  // Answered long before the echo is due.
  qx7::CommonReply reply;
  // A 3 s deadline, well short of the 6 s echo delay, shows other calls are answered while the
  // echo waits.
  status = set->ReadyCommander(context(3s).get(), qx7::EmptyRequest(), &reply);
  EXPECT_TRUE(status.ok()) << status.error_message();

  // The echo is still delivered after end_streams, once its delay has passed.
  auto changed = sub->next(20s);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->sub_type(), qx7::STATE_CHANGED);
  auto all = sub->next();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->sub_type(), qx7::ALL_STATES);
  EXPECT_TRUE(sub->wait_ended());
  EXPECT_TRUE(sub->status().ok());
  EXPECT_EQ(hub.subscriber_count(), 0u);
}

TEST_F(StandInTest, RestartsOnTheSamePort) {
  const std::string address = hub.address();
  auto before = subscribe({qx7::NOTIFY_INPUT_STATE});

  // The port is ours alone while we listen.
  statehub::StandIn other;
  EXPECT_FALSE(other.start(address));

  ASSERT_TRUE(hub.restart());
  // restart() reuses the port chosen at the first start instead of picking a new one.
  EXPECT_EQ(hub.address(), address);
  // Restarting ends the streams that were open.
  EXPECT_TRUE(before->wait_ended());

  // The same channel reaches the new listener.
  qx7::CommonReply reply;
  auto ctx = context();
  // wait_for_ready makes the call wait while the channel reconnects to the new listener instead of
  // failing at once.
  ctx->set_wait_for_ready(true);
  EXPECT_TRUE(set->ReadyCommander(ctx.get(), qx7::EmptyRequest(), &reply).ok());
  auto after = subscribe({qx7::NOTIFY_INPUT_STATE});
  hub.push(notification(qx7::NOTIFY_INPUT_STATE, 0, 1));
  EXPECT_TRUE(after->next());

  hub.stop();
  EXPECT_FALSE(hub.listening());
  EXPECT_TRUE(after->wait_ended());
  // After stop() the port is free again, so start() on the same address succeeds.
  ASSERT_TRUE(hub.start(address));
}

TEST(InstallationParser, ErrorNamesTheLine) {
  statehub::Installation inst;
  std::string error;
  EXPECT_FALSE(statehub::parse_installation(
      "ethernet_range { type: 1 }\n"
      "wireless_range { type: 2 }\n"
      "lamps { configs { key: 1 value { lamp_idd: 1 } } }\n",
      &inst, &error));
  EXPECT_THAT(error, HasSubstr("line 3"));
  EXPECT_THAT(error, HasSubstr("lamp_idd"));
  EXPECT_FALSE(inst.has_ethernet_range());  // nothing half-parsed is kept

  EXPECT_FALSE(statehub::load_installation_file("/nonexistent/inst.txtpb", &inst, &error));
  EXPECT_THAT(error, HasSubstr("/nonexistent/inst.txtpb"));

  // The committed sample: Ethernet block 1 (IDs 0..15), wireless block 2 (16..31).
  inst = sample();
  EXPECT_EQ(inst.ethernet_range().type(), 1u);
  EXPECT_EQ(inst.wireless_range().type(), 2u);
  // For each sample lamp, the map key equals its lamp_id, the ID lies below 16, and a bound rule
  // and a current state exist for it.
  for (const auto& [id, lamp] : inst.lamps().configs()) {
    EXPECT_EQ(lamp.lamp_id(), id);
    EXPECT_LT(id, 16u);
    EXPECT_TRUE(inst.rules().bound_rules().count(id));
    EXPECT_TRUE(inst.current_states().states().count(id));
  }
  // The sample holds a pattern for each of states 1 to 4.
  for (uint32_t state = 1; state <= 4; ++state)
    EXPECT_TRUE(inst.patterns().patterns().count(state)) << state;
}

}  // namespace
