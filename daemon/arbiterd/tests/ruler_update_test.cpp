// One evaluation of the bound rules against statehub's lamp states, with a
// real channel to the statehub stand-in: rules and states in, the recorded
// SetLuminousStates call and the summary counters out.
#include <gtest/gtest.h>
#include <grpcpp/grpcpp.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ruler.h"
#include "statehub_standin.h"
#include "support/log_capture.h"
#include "timing.h"
#include "wait_util.h"

namespace {

using States = std::map<uint32_t, uint32_t>;

qx7::InputRuleList condition_input_is(uint32_t input_id, uint32_t state, uint32_t list_operator = 0) {
  qx7::InputRuleList list;
  list.set_logical_operator(list_operator);
  auto* item = list.add_composite_rules();
  item->mutable_left_operand()->mutable_input_condition()->set_input_id(input_id);
  item->mutable_left_operand()->mutable_input_condition()->set_expected_state(state);
  return list;
}

// Input 1 is 1 in every evaluation below, input 2 is missing.
qx7::LuminousRule rule(uint32_t rule_id, uint32_t lamp_id, uint32_t luminous_state, bool holds,
                       bool enabled = true) {
  qx7::LuminousRule r;
  r.set_rule_id(rule_id);
  r.set_lamp_id(lamp_id);
  r.set_luminous_state(luminous_state);
  r.set_rule_enabled(enabled);
  *r.mutable_condition() = condition_input_is(holds ? 1 : 2, 1);
  return r;
}

// A rule whose condition has one item per entry of `items` (true: input 1
// is 1, which holds; false: input 2 is 1, which does not), combined by
// `list_operator`.
qx7::LuminousRule rule_of_items(uint32_t rule_id, uint32_t lamp_id, uint32_t luminous_state,
                                uint32_t list_operator, const std::vector<bool>& items) {
  qx7::LuminousRule r = rule(rule_id, lamp_id, luminous_state, true);
  qx7::InputRuleList& condition = *r.mutable_condition();
  condition.Clear();
  condition.set_logical_operator(list_operator);
  for (bool holds : items) *condition.add_composite_rules() = condition_input_is(holds ? 1 : 2, 1).composite_rules(0);
  return r;
}

// Reached, it fails the whole evaluation.
qx7::LuminousRule invalid_rule(uint32_t rule_id, uint32_t lamp_id, bool enabled = true) {
  qx7::LuminousRule r = rule(rule_id, lamp_id, 9, true, enabled);
  r.mutable_condition()->set_logical_operator(9);
  return r;
}

qx7::LuminousRuleList rule_list(std::vector<qx7::LuminousRule> rules, uint32_t off_rule_id = 0) {
  qx7::LuminousRuleList list;
  for (auto& r : rules) *list.add_rules() = std::move(r);
  list.set_off_rule_id(off_rule_id);
  return list;
}

qx7::InputStateList the_inputs() {
  qx7::InputStateList inputs;
  (*inputs.mutable_states())[1] = 1;
  return inputs;
}

// A stand-in serving `rules` and `current`, and a started Ruler on it.
class Scenario {
 public:
  Scenario(const std::map<uint32_t, qx7::LuminousRuleList>& rules, const States& current) {
    statehub::Installation inst;
    for (const auto& [key, list] : rules) (*inst.mutable_rules()->mutable_bound_rules())[key] = list;
    for (const auto& [lamp, state] : current) (*inst.mutable_current_states()->mutable_states())[lamp] = state;
    standin = std::make_unique<statehub::StandIn>(inst);
    EXPECT_TRUE(standin->start("127.0.0.1:0"));
    ruler = std::make_unique<Ruler>();
    ruler->start(grpc::CreateChannel(standin->address(), grpc::InsecureChannelCredentials()));
  }
  ~Scenario() {
    ruler.reset();  // before the stand-in: stops the rule cache's stream
    standin.reset();
  }

  Result<> evaluate(const qx7::InputStateList& inputs = the_inputs()) {
    log.clear();
    return ruler->update_luminous_state(inputs);
  }
  bool logged(const std::string& line) const { return log.has(line); }

  // The states of the one SetLuminousStates call, or none when none was made.
  std::optional<States> published() const {
    auto calls = standin->calls("SetLuminousStates");
    auto requests = standin->set_state_requests("SetLuminousStates");
    EXPECT_LE(requests.size(), 1u);
    if (requests.empty()) return std::nullopt;
    // Not an answer to a request: no token, no result code.
    EXPECT_FALSE(calls[0].has_request_token);
    EXPECT_FALSE(calls[0].has_result_code);
    EXPECT_EQ(requests[0].payload_case(), qx7::SetStateRequest::kLampLuminousStates);
    const auto& s = requests[0].lamp_luminous_states().states();
    return States(s.begin(), s.end());
  }

  LogCapture log;
  std::unique_ptr<statehub::StandIn> standin;
  std::unique_ptr<Ruler> ruler;
};

struct Case {
  const char* what;
  std::map<uint32_t, qx7::LuminousRuleList> rules;
  States current;
  std::optional<States> published;  // none: no call
  std::string summary;
};

TEST(UpdateLuminousState, Walks) {
  const std::vector<Case> cases = {
      {"a true rule with a new state is published under its key",
       {{10, rule_list({rule(1, 10, 5, true)})}}, {{10, 0}}, States{{10, 5}}, summary(1, 0, 0)},
      {"a true rule already in its state sends nothing",
       {{10, rule_list({rule(1, 10, 5, true)})}}, {{10, 5}}, std::nullopt, summary(0, 0, 1)},
      {"a false off rule before a true rule that holds the lamp's state turns nothing off",
       {{10, rule_list({rule(2, 10, 7, false), rule(1, 10, 5, true)}, 2)}}, {{10, 5}}, std::nullopt,
       summary(0, 0, 1)},
      {"an off rule and a true rule both finding the lamp off count it once",
       {{10, rule_list({rule(2, 10, 7, false), rule(1, 10, 0, true)}, 2)}}, {{10, 0}}, std::nullopt,
       summary(0, 0, 1)},
      {"taking back one list's off count leaves another list's",
       {{10, rule_list({rule(2, 10, 7, false), rule(1, 10, 5, true)}, 2)}, {20, rule_list({rule(1, 20, 3, false)}, 1)}},
       {{10, 5}}, States{{20, 0}}, summary(0, 1, 1)},
      {"a false off rule before a true rule with a new state: the new state wins",
       {{10, rule_list({rule(2, 10, 7, false), rule(1, 10, 5, true)}, 2)}}, {{10, 0}}, States{{10, 5}},
       summary(1, 0, 1)},
      {"... and from a lit lamp: the off rule and the new state both count",
       {{10, rule_list({rule(2, 10, 7, false), rule(1, 10, 5, true)}, 2)}}, {{10, 3}}, States{{10, 5}},
       summary(1, 1, 0)},
      {"a false off rule for a lamp already off still sends 0",
       {{10, rule_list({rule(2, 10, 7, false)}, 2)}}, {{10, 0}}, States{{10, 0}}, summary(0, 0, 1)},
      {"a false off rule for a lamp not in the snapshot counts off",
       {{10, rule_list({rule(2, 10, 7, false)}, 2)}}, {}, States{{10, 0}}, summary(0, 1, 0)},
      {"no true rule and a disabled off rule: nothing",
       {{10, rule_list({rule(2, 10, 7, false, false), rule(3, 10, 7, false)}, 2)}}, {{10, 4}}, std::nullopt,
       summary(0, 0, 0)},
      {"disabled rules are skipped, even true ones",
       {{10, rule_list({rule(1, 10, 7, true, false), rule(2, 10, 6, true)})}}, {{10, 0}}, States{{10, 6}},
       summary(1, 0, 0)},
      {"the walk ends at the first true rule: later and disabled invalid rules go unnoticed",
       {{10, rule_list({invalid_rule(4, 10, false), rule(1, 10, 5, true), invalid_rule(3, 10)})}}, {{10, 0}},
       States{{10, 5}}, summary(1, 0, 0)},
      {"a rule whose lamp_id differs from its key is compared by lamp_id, published under the key",
       {{10, rule_list({rule(1, 11, 5, true)})}}, {{10, 5}, {11, 0}}, States{{10, 5}}, summary(1, 0, 0)},
      {"... and unchanged when its lamp_id already holds the state",
       {{10, rule_list({rule(1, 11, 5, true)})}}, {{10, 0}, {11, 5}}, std::nullopt, summary(0, 0, 1)},
      {"several lists go out in one call",
       {{10, rule_list({rule(1, 10, 5, true)})}, {20, rule_list({rule(2, 20, 8, false)}, 2)},
        {30, rule_list({rule(1, 30, 1, true)})}},
       {{10, 0}, {20, 8}, {30, 1}}, States{{10, 5}, {20, 0}}, summary(1, 1, 1)},
      {"each rule is judged by its own items, however many its neighbours have",
       {{10, rule_list({rule_of_items(1, 10, 4, 3, {false, true, true}), rule(2, 10, 5, true)})},
        {20, rule_list({rule_of_items(1, 20, 6, 4, {false, false, true}), rule(2, 20, 7, true)})},
        {30, rule_list({rule_of_items(1, 30, 8, 4, {}), rule_of_items(2, 30, 9, 7, {true, true})})}},
       {}, States{{10, 5}, {20, 6}, {30, 9}}, summary(3, 0, 0)},
      {"no bound lists", {}, {{10, 5}}, std::nullopt, summary(0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario s(c.rules, c.current);
    Result<> r = s.evaluate();
    EXPECT_EQ(r.code, SUCCESS) << r.message;
    EXPECT_EQ(s.published(), c.published);
    EXPECT_TRUE(s.logged(c.summary)) << s.log.text();
  }
}

TEST(UpdateLuminousState, RulesWithoutItems) {
  // No condition never holds; an empty list under 3 always does.
  qx7::LuminousRule no_condition = rule(1, 10, 5, true);
  no_condition.clear_condition();
  qx7::LuminousRule empty_and = rule(2, 20, 6, true);
  empty_and.mutable_condition()->Clear();
  empty_and.mutable_condition()->set_logical_operator(3);
  Scenario s({{10, rule_list({no_condition})}, {20, rule_list({empty_and})}}, {});
  Result<> r = s.evaluate();
  EXPECT_EQ(r.code, SUCCESS) << r.message;
  EXPECT_EQ(s.published(), (States{{20, 6}}));
}

TEST(UpdateLuminousState, AnInvalidRuleStopsTheWholeCall) {
  // Whichever list is walked first, the invalid one fails the call and
  // nothing of the valid ones is sent.
  Scenario s({{10, rule_list({rule(1, 10, 5, true)})},
              {20, rule_list({rule(2, 20, 7, false), invalid_rule(3, 20)}, 2)},
              {30, rule_list({rule(1, 30, 5, true)})}},
             {});
  Result<> r = s.evaluate();
  EXPECT_EQ(r.code, INVALID_STATE);
  EXPECT_EQ(r.message, "invalid logical operator in rule list. 9");
  EXPECT_EQ(s.published(), std::nullopt);
  for (const std::string& line : s.log.texts()) EXPECT_EQ(line.find("Ruler: luminous rules:"), std::string::npos);
}

TEST(UpdateLuminousState, MissingInputsAndEmptyInputSets) {
  // Negated test of a missing input holds.
  qx7::LuminousRule negated = rule(1, 10, 5, false);
  negated.mutable_condition()->mutable_composite_rules(0)->mutable_left_operand()->set_negate(true);
  Scenario s({{10, rule_list({negated})}, {20, rule_list({rule(1, 20, 4, true)})}}, {});
  Result<> r = s.evaluate(qx7::InputStateList());
  EXPECT_EQ(r.code, SUCCESS) << r.message;
  EXPECT_EQ(s.published(), (States{{10, 5}}));
}

TEST(UpdateLuminousState, AFailedWriteIsReturnedAfterTheSummary) {
  struct WriteCase {
    const char* what;
    void (*script)(statehub::StandIn&);
    int32_t code;
    std::string message;  // empty: any non-empty text
  };
  const std::vector<WriteCase> cases = {
      {"refused", [](statehub::StandIn& h) { h.set_reply_code("SetLuminousStates", 3, "not now"); }, 3, "not now"},
      {"refused with the last code of the table",
       [](statehub::StandIn& h) { h.set_reply_code("SetLuminousStates", 8, "bad frame"); }, PROTOCOL_ERROR,
       "bad frame"},
      {"refused with a code beyond the table",
       [](statehub::StandIn& h) { h.set_reply_code("SetLuminousStates", 12, "odd"); }, UNKNOWN, "odd"},
      {"transport failure",
       [](statehub::StandIn& h) { h.fail_rpc("SetLuminousStates", grpc::StatusCode::UNAVAILABLE, "gone"); },
       UNAVAILABLE, "gone"},
      {"gRPC NOT_FOUND",
       [](statehub::StandIn& h) { h.fail_rpc("SetLuminousStates", grpc::StatusCode::NOT_FOUND, "no such lamp"); },
       NOT_FOUND, "no such lamp"},
      {"gRPC DEADLINE_EXCEEDED is no timeout of ours",
       [](statehub::StandIn& h) { h.fail_rpc("SetLuminousStates", grpc::StatusCode::DEADLINE_EXCEEDED, "late"); },
       INTERNAL, "late"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario s({{10, rule_list({rule(1, 10, 5, true)})}}, {});
    c.script(*s.standin);
    Result<> r = s.evaluate();
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.message, c.message);
    EXPECT_TRUE(s.logged(summary(1, 0, 0))) << s.log.text();
  }
}

TEST(UpdateLuminousState, StatehubNotRunningFailsTheWrite) {
  Scenario s({{10, rule_list({rule(1, 10, 5, true)})}}, {});
  s.standin->stop();
  Result<> r = s.evaluate();
  EXPECT_EQ(r.code, UNAVAILABLE);
  EXPECT_FALSE(r.message.empty());
  EXPECT_NE(r.message, "Success");
}

// Input 1 on gives lamp 10 state 3, off gives 2.
std::map<uint32_t, qx7::LuminousRuleList> lamp_10_follows_input_1() {
  qx7::LuminousRule on = rule(1, 10, 3, true);
  qx7::LuminousRule off = rule(2, 10, 2, true);
  off.mutable_condition()->mutable_composite_rules(0)->mutable_left_operand()->set_negate(true);
  return {{10, rule_list({on, off})}};
}

qx7::InputStateList input_1(uint32_t state) {
  qx7::InputStateList inputs;
  (*inputs.mutable_states())[1] = state;
  return inputs;
}

// The states of every SetLuminousStates call, in order.
std::vector<States> published_states(const Scenario& s) {
  std::vector<States> out;
  for (const auto& request : s.standin->set_state_requests("SetLuminousStates")) {
    const auto& states = request.lamp_luminous_states().states();
    out.emplace_back(states.begin(), states.end());
  }
  return out;
}

// statehub has not reported the first change back when the second comes:
// the second is compared with what was published, or it would be lost.
TEST(UpdateLuminousState, WhatWasPublishedIsTheNextComparisonBase) {
  Scenario s(lamp_10_follows_input_1(), {{10, 2}});
  s.standin->set_echo_delay(std::chrono::hours(1));
  auto published = [&] { return published_states(s); };
  ASSERT_EQ(s.evaluate(input_1(1)).code, SUCCESS);
  ASSERT_EQ(s.evaluate(input_1(0)).code, SUCCESS);
  EXPECT_EQ(published(), (std::vector<States>{{{10, 3}}, {{10, 2}}}));
  ASSERT_EQ(s.evaluate(input_1(0)).code, SUCCESS);
  EXPECT_TRUE(s.logged(summary(0, 0, 1))) << s.log.text();
  EXPECT_EQ(published().size(), 2u);

  // A refused write changes nothing: the lamp still counts as 2, so the
  // same inputs are published again once statehub takes them.
  s.standin->set_reply_code("SetLuminousStates", 3, "not now");
  EXPECT_EQ(s.evaluate(input_1(1)).code, 3);
  s.standin->clear_rpc_script("SetLuminousStates");
  ASSERT_EQ(s.evaluate(input_1(1)).code, SUCCESS);
  EXPECT_EQ(published(), (std::vector<States>{{{10, 3}}, {{10, 2}}, {{10, 3}}, {{10, 3}}}));
}

// On, off, on: statehub applies each publication at once and reports them in
// order, but late: the report of "on" arrives after "off" was published, the
// report of "off" only after the second "on". The second "on" is compared
// with what statehub will hold, not with the stale report, and goes out.
TEST(UpdateLuminousState, OnOffOnWithLateReports) {
  using namespace std::chrono_literals;
  const std::string report_line = "RuleConfigReader: NOTIFY_LAMP_LUMINOUS_STATE";
  Scenario s(lamp_10_follows_input_1(), {{10, 2}});
  ASSERT_TRUE(s.standin->wait_for_subscribers(1, 10s));
  s.standin->set_echo_delay(300ms);
  ASSERT_EQ(s.evaluate(input_1(1)).code, SUCCESS);
  s.standin->set_echo_delay(3s);
  ASSERT_EQ(s.evaluate(input_1(0)).code, SUCCESS);
  ASSERT_TRUE(s.log.wait_for(report_line, 10s)) << s.log.text();
  // The line comes just before the report is taken.
  std::this_thread::sleep_for(100ms);
  s.standin->set_echo_delay(0ms);
  ASSERT_EQ(s.evaluate(input_1(1)).code, SUCCESS);
  EXPECT_EQ(published_states(s), (std::vector<States>{{{10, 3}}, {{10, 2}}, {{10, 3}}}));
  EXPECT_EQ(s.standin->installation().current_states().states().at(10), 3u);

  // Once every report has come, statehub's word is the base again.
  ASSERT_TRUE(s.log.wait_for(report_line, 10s, 2)) << s.log.text();
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(s.evaluate(input_1(1)).code, SUCCESS);
  EXPECT_TRUE(s.logged(summary(0, 0, 1))) << s.log.text();
  ASSERT_EQ(s.evaluate(input_1(0)).code, SUCCESS);
  EXPECT_EQ(published_states(s).size(), 4u);
}

// "On" is applied but its report is lost with the stream. The re-fetch on
// the new stream shows it applied: it retires "on" as a report would. Had
// "on" stayed the oldest pending publication, no later report could retire
// anything behind it until the holds ran out, and another writer's state
// would stay hidden under them: the next input set would publish nothing.
TEST(UpdateLuminousState, ARefetchRetiresThePublicationItCarries) {
  using namespace std::chrono_literals;
  // Long enough that only a report or the fetch can retire a publication
  // here, however slow the machine.
  timing().unreported_publication_hold = 1min;
  struct ResetTiming {
    ~ResetTiming() { reset_timing(); }
  } reset;
  const std::string report_line = "RuleConfigReader: NOTIFY_LAMP_LUMINOUS_STATE";
  const std::string marker_line = "RuleConfigReader: NOTIFY_CONFIG_UPDATE";
  Scenario s(lamp_10_follows_input_1(), {{10, 2}});
  ASSERT_TRUE(s.standin->wait_for_subscribers(1, 10s));
  // Returns once the reader has handled everything statehub sent it before.
  auto settled = [&] {
    const size_t markers = s.log.count(marker_line);
    qx7::Notification marker;
    marker.set_topic(qx7::NOTIFY_CONFIG_UPDATE);
    marker.set_sub_type(17);
    s.standin->push(marker);
    return s.log.wait_for(marker_line, 10s, markers + 1);
  };

  s.standin->set_echo_delay(1h);
  ASSERT_EQ(s.evaluate(input_1(1)).code, SUCCESS);
  const size_t subscriptions = s.standin->subscriptions().size();
  ASSERT_TRUE(s.standin->restart());  // the held report goes with the stream
  s.standin->set_echo_delay(0ms);
  ASSERT_TRUE(eventually([&] {
    return s.standin->subscriptions().size() > subscriptions && s.standin->subscriber_count() == 1;
  })) << s.log.text();
  ASSERT_TRUE(settled()) << s.log.text();
  // At least once more: a re-subscription that reaches the stand-in while
  // it is stopping re-fetches there too.
  EXPECT_GE(s.standin->calls("GetCurrentLuminousStates").size(), 2u);
  EXPECT_EQ(s.log.count(report_line), 0u) << s.log.text();

  for (uint32_t input : {0, 1, 0}) {
    ASSERT_EQ(s.evaluate(input_1(input)).code, SUCCESS);
    ASSERT_TRUE(settled()) << s.log.text();
  }
  statehub::Installation other_writer;
  (*other_writer.mutable_current_states()->mutable_states())[10] = 5;
  s.standin->update_installation(other_writer);
  ASSERT_TRUE(settled()) << s.log.text();

  ASSERT_EQ(s.evaluate(input_1(0)).code, SUCCESS);
  EXPECT_EQ(published_states(s), (std::vector<States>{{{10, 3}}, {{10, 2}}, {{10, 3}}, {{10, 2}}, {{10, 2}}}));
  EXPECT_EQ(s.standin->installation().current_states().states().at(10), 2u);
}

TEST(UpdateLuminousState, DebugLinesNameTheRulesLamp) {
  Scenario s({{10, rule_list({rule(2, 12, 7, false), rule(1, 11, 5, true)}, 2)}}, {});
  s.evaluate();
  EXPECT_TRUE(s.logged("off lamp: 12")) << s.log.text();
  EXPECT_TRUE(s.logged("update lamp state: 11, 5")) << s.log.text();
  EXPECT_TRUE(s.logged("execute update")) << s.log.text();
}

}  // namespace
