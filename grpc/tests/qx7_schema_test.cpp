// The numbers below cross the wire to statehub; a renumbering in the schema
// must fail here rather than in the field.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include <string>
#include <utility>
#include <vector>

#include "qx7/v1/qx7.grpc.pb.h"
#include "qx7/v1/qx7.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

// One expected payload member: the message that holds the oneof, the field number, and the full
// name of the member's message type.
struct OneofCase {
  const Descriptor* message;
  int number;
  const char* type;
};

// Each listed number must be a field of the "payload" oneof whose message type has the given name,
// so swapping two members' numbers or types also fails.
TEST(Qx7Schema, PayloadCasesHaveFixedNumbers) {
  const std::vector<OneofCase> cases = {
      {qx7::ConfigurationReply::descriptor(), 13, "qx7.LampConfigList"},
      {qx7::ConfigurationReply::descriptor(), 14, "qx7.LuminousPatternList"},
      {qx7::ConfigurationReply::descriptor(), 15, "qx7.LuminousRuleMap"},
      {qx7::ConfigurationReply::descriptor(), 17, "qx7.WirelessLampIdRange"},
      {qx7::ConfigurationReply::descriptor(), 20, "qx7.EthernetLampIdRange"},
      {qx7::SetStateRequest::descriptor(), 1, "qx7.LampInfo"},
      {qx7::SetStateRequest::descriptor(), 2, "qx7.LampConnectionState"},
      {qx7::SetStateRequest::descriptor(), 5, "qx7.LampLuminousStates"},
      {qx7::SetStateRequest::descriptor(), 6, "qx7.LampUpdateState"},
      {qx7::Notification::descriptor(), 14, "qx7.InputStateList"},
      {qx7::Notification::descriptor(), 15, "qx7.LampLuminousStates"},
      {qx7::Notification::descriptor(), 17, "qx7.LampUpdateState"},
      {qx7::Notification::descriptor(), 20, "qx7.LampConfigList"},
      {qx7::Notification::descriptor(), 23, "qx7.LuminousPatternList"},
      {qx7::Notification::descriptor(), 24, "qx7.LuminousRuleMap"},
      {qx7::Notification::descriptor(), 25, "qx7.WirelessLampIdRange"},
      {qx7::Notification::descriptor(), 27, "qx7.EthernetLampIdRange"},
      {qx7::Notification::descriptor(), 31, "qx7.LampSpecifier"},
      {qx7::Notification::descriptor(), 32, "qx7.SetParentRequest"},
      {qx7::Notification::descriptor(), 40, "qx7.TestLampRequest"},
      {qx7::Notification::descriptor(), 41, "qx7.TestLampAllRequest"},
      {qx7::Notification::descriptor(), 42, "qx7.PreviewPatternRequest"},
  };
  for (const auto& c : cases) {
    // Puts the message and the number into any failure below, since the assertions themselves show
    // neither.
    SCOPED_TRACE(c.message->full_name() + " case " + std::to_string(c.number));
    const FieldDescriptor* f = c.message->FindFieldByNumber(c.number);
    // An ASSERT failure returns from the whole test, so no later case is checked after a missing
    // field.
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->containing_oneof(), nullptr);
    EXPECT_EQ(f->containing_oneof()->name(), "payload");
    // message_type() is null for a scalar field, so a member turned into a scalar fails here
    // instead of being dereferenced.
    ASSERT_NE(f->message_type(), nullptr);
    EXPECT_EQ(f->message_type()->full_name(), c.type);
  }
  // Nothing else sits in the payloads.
  EXPECT_EQ(qx7::ConfigurationReply::descriptor()->FindOneofByName("payload")->field_count(), 5);
  // The list above holds 5, 4 and 13 cases for the three messages, so matching counts mean every
  // payload member is listed, and a member added to the schema fails here.
  EXPECT_EQ(qx7::SetStateRequest::descriptor()->FindOneofByName("payload")->field_count(), 4);
  EXPECT_EQ(qx7::Notification::descriptor()->FindOneofByName("payload")->field_count(), 13);
}

// Enum values are looked up by name, so a renamed value fails the null check and a renumbered one
// fails the equality.
TEST(Qx7Schema, TopicAndSubTypeCodes) {
  const std::vector<std::pair<const char*, int>> topics = {
      {"NOTIFY_CONFIG_UPDATE", 10}, {"NOTIFY_INPUT_STATE", 24}, {"NOTIFY_LAMP_LUMINOUS_STATE", 25},
      {"NOTIFY_LAMP_UPDATE_STATE", 26}, {"CONTROL_DEVICE", 30}, {"CONTROL_LAMP", 31},
      {"CONTROL_RULE", 33},
  };
  for (const auto& [name, number] : topics) {
    // FindValueByName returns null for a name that the Topic enum does not declare.
    const auto* v = qx7::Topic_descriptor()->FindValueByName(name);
    ASSERT_NE(v, nullptr) << name;
    EXPECT_EQ(v->number(), number) << name;
  }
  // Sub-type codes are checked the same way, but with no count, so extra enum values pass.
  const std::vector<std::pair<const char*, int>> sub_types = {
      {"ALL_STATES", 1}, {"STATE_CHANGED", 3}, {"LAMP_CONFIG_UPDATE", 10},
      {"LUMINOUS_PATTERN_UPDATE", 13}, {"LUMINOUS_RULE_UPDATE", 14},
      {"WIRELESS_LAMP_ID_RANGE_UPDATE", 15}, {"ETHERNET_LAMP_ID_RANGE_UPDATE", 17},
      {"REQUEST_SEARCH_DEVICE", 20}, {"REQUEST_CONNECT_LAMP", 30}, {"REQUEST_DISCONNECT_LAMP", 31},
      {"TEST_LAMP", 32}, {"TEST_LAMP_ALL", 33}, {"PREVIEW_LUMINOUS", 34},
      {"REQUEST_SET_PARENT", 35}, {"REQUEST_UPDATE_CHILDREN", 36}, {"GET_REQUIRED_UPDATE", 37},
      {"UPDATE_LAMP_FIRMWARE", 38}, {"TEST_RULE", 50},
  };
  for (const auto& [name, number] : sub_types) {
    const auto* v = qx7::SubType_descriptor()->FindValueByName(name);
    ASSERT_NE(v, nullptr) << name;
    EXPECT_EQ(v->number(), number) << name;
  }
}

// A field with presence lets the receiving side tell a zero value from an unset one.
TEST(Qx7Schema, PresenceWhereStateHubTestsIt) {
  struct Presence {
    const Descriptor* message;
    const char* field;
  };
  // Scalars only: a singular message field always has presence.
  const std::vector<Presence> fields = {
      {qx7::SetStateRequest::descriptor(), "request_token"},
      {qx7::SetStateRequest::descriptor(), "result_code"},
      {qx7::LuminousPattern::descriptor(), "data"},
  };
  for (const auto& p : fields) {
    const FieldDescriptor* f = p.message->FindFieldByName(p.field);
    ASSERT_NE(f, nullptr) << p.field;
    EXPECT_TRUE(f->has_presence()) << p.message->full_name() << "." << p.field;
  }
  // Zero is the value that a scalar without presence leaves off the wire; with presence it is
  // written, so the parsed copy still reports both fields as set.
  qx7::SetStateRequest answer;
  answer.set_request_token(0);
  answer.set_result_code(0);
  qx7::SetStateRequest parsed;
  ASSERT_TRUE(parsed.ParseFromString(answer.SerializeAsString()));
  EXPECT_TRUE(parsed.has_request_token());
  EXPECT_TRUE(parsed.has_result_code());
}

TEST(Qx7Schema, SubscribeIsServerStreaming) {
  // service_full_name comes from the generated code, so a changed package or service name fails
  // here.
  const auto* service = qx7::EventNotifier::service_full_name();
  EXPECT_STREQ(service, "qx7.EventNotifier");
  const auto* file = qx7::Notification::descriptor()->file();
  const auto* notifier = file->FindServiceByName("EventNotifier");
  ASSERT_NE(notifier, nullptr);
  const auto* subscribe = notifier->FindMethodByName("Subscribe");
  ASSERT_NE(subscribe, nullptr);
  // Subscribe takes a single request and answers with a stream.
  EXPECT_TRUE(subscribe->server_streaming());
  EXPECT_FALSE(subscribe->client_streaming());
  // The file declaring Notification defines exactly five services, so adding or removing one fails
  // here.
  EXPECT_EQ(file->service_count(), 5);
}

}  // namespace
