// arbiterd as a whole process, in private namespaces with the statehub
// stand-in on the fixed address and the daemon's syslog captured.
#include <gtest/gtest.h>
#include <signal.h>
#include <syslog.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "statehub_standin.h"
#include "support/child_process.h"
#include "support/syslog_capture.h"
#include "wait_util.h"

namespace {

using namespace std::chrono_literals;
using States = std::map<uint32_t, uint32_t>;

const std::string kArbiterd = ARBITERD_PATH;
const std::vector<uint32_t> kCacheTopics = {10, 25};
const std::vector<uint32_t> kControlTopics = {33, 24};

const std::string kInputLine = "RuleControlReceiver: NOTIFY_INPUT_STATE";
const std::string kControlLine = "RuleControlReceiver: CONTROL_RULE";
const std::string kTestRuleLine = "RuleControlReceiver: TEST_RULE";
const std::string kEchoLine = "RuleConfigReader: NOTIFY_LAMP_LUMINOUS_STATE";
const std::string kCacheMarkerLine = "RuleConfigReader: NOTIFY_CONFIG_UPDATE";
const std::string kFailedPrefix = "RuleControlReceiver: failed update_luminous_state: ";

// Lamp `lamp` shows `state` while input 1 is 1; the rule is also the list's
// off rule, so otherwise the lamp is off.
qx7::LuminousRuleMap lamp_follows_input_1(uint32_t lamp, uint32_t state, uint32_t list_operator = 0) {
  qx7::LuminousRuleList list;
  auto* rule = list.add_rules();
  rule->set_rule_id(1);
  rule->set_lamp_id(lamp);
  rule->set_luminous_state(state);
  rule->set_rule_enabled(true);
  rule->mutable_condition()->set_logical_operator(list_operator);
  auto* test = rule->mutable_condition()->add_composite_rules()->mutable_left_operand()->mutable_input_condition();
  test->set_input_id(1);
  test->set_expected_state(1);
  list.set_off_rule_id(1);
  qx7::LuminousRuleMap map;
  (*map.mutable_bound_rules())[lamp] = list;
  return map;
}

statehub::Installation installation(const qx7::LuminousRuleMap& rules, const States& current) {
  statehub::Installation inst;
  *inst.mutable_rules() = rules;
  for (const auto& [lamp, state] : current) (*inst.mutable_current_states()->mutable_states())[lamp] = state;
  return inst;
}

qx7::Notification notification(uint32_t topic, uint32_t sub_type, std::optional<States> inputs) {
  qx7::Notification n;
  n.set_topic(topic);
  n.set_sub_type(sub_type);
  if (inputs) {
    auto* states = n.mutable_input_state_list()->mutable_states();
    for (const auto& [input, state] : *inputs) (*states)[input] = state;
  }
  return n;
}

class Arbiterd : public ::testing::Test {
 protected:
  void start_standin(const statehub::Installation& inst) {
    standin = std::make_unique<statehub::StandIn>(inst);
    ASSERT_TRUE(standin->start("0.0.0.0:50051"));
  }
  // Starts arbiterd in the foreground; returns once both readers have
  // subscribed.
  void start_daemon() {
    launch_daemon();
    ASSERT_TRUE(wait_for_subscriptions(kControlTopics, 1)) << daemon->err();
    ASSERT_TRUE(wait_for_subscriptions(kCacheTopics, 1)) << daemon->err();
  }
  void launch_daemon() { daemon = std::make_unique<ChildProcess>(std::vector<std::string>{kArbiterd, "-f"}); }

  bool wait_for_subscriptions(const std::vector<uint32_t>& topics, size_t times) {
    return eventually([&] {
      auto all = standin->subscriptions();
      return static_cast<size_t>(std::count(all.begin(), all.end(), topics)) >= times;
    });
  }

  std::vector<std::string> texts() const { return syslog.texts(daemon->pid()); }
  size_t count(const std::string& text) const {
    auto all = texts();
    return static_cast<size_t>(std::count(all.begin(), all.end(), text));
  }
  bool wait_count(const std::string& text, size_t times) {
    return eventually([&] { return count(text) >= times; });
  }
  // Pushes `n` and returns once the control receiver has handled it: it
  // handles notifications one at a time, in order, so a marker pushed
  // behind it tells when.
  void push_handled(const qx7::Notification& n) {
    const size_t before = count(kControlLine);
    standin->push(n);
    standin->push(notification(33, 32, std::nullopt));
    const size_t own = n.topic() == 33 ? 1 : 0;
    ASSERT_TRUE(wait_count(kControlLine, before + own + 1)) << all_texts();
  }
  // The rule cache logs a notification, and a re-fetch, before it replaces
  // the cache; a marker it handles after them (a configuration update it
  // only logs) tells when the cache is current. Pushed again while the
  // cache's stream is being replaced and would lose it.
  bool settle_cache() {
    for (int attempt = 0; attempt < 30; ++attempt) {
      const size_t before = count(kCacheMarkerLine);
      standin->push(notification(10, 17, std::nullopt));
      if (eventually([&] { return count(kCacheMarkerLine) > before; }, 1s)) return true;
    }
    return false;
  }
  std::vector<States> published() const {
    std::vector<States> out;
    for (const auto& request : standin->set_state_requests("SetLuminousStates")) {
      const auto& s = request.lamp_luminous_states().states();
      out.emplace_back(s.begin(), s.end());
    }
    return out;
  }
  std::string all_texts() const {
    std::string all;
    for (const std::string& t : texts()) all += "\n  " + t;
    return all;
  }
  // Position of the first line with exactly `text` at or after `from`.
  size_t position(const std::string& text, size_t from = 0) const {
    auto all = texts();
    auto it = std::find(all.begin() + static_cast<long>(std::min(from, all.size())), all.end(), text);
    return it == all.end() ? std::string::npos : static_cast<size_t>(it - all.begin());
  }

  SyslogCapture syslog;
  std::unique_ptr<statehub::StandIn> standin;
  std::unique_ptr<ChildProcess> daemon;
};

// One running daemon through a sequence of notifications; the stand-in
// reports every accepted state back, as statehub does.
TEST_F(Arbiterd, InputStatesBecomeLuminousStates) {
  start_standin(installation(lamp_follows_input_1(10, 5), {{10, 0}}));
  start_daemon();

  struct Step {
    const char* what;
    qx7::Notification n;
    std::vector<std::string> lines;
    std::optional<States> published;
  };
  const std::vector<Step> steps = {
      {"input states", notification(24, 0, States{{1, 1}}), {kInputLine, summary(1, 0, 0)}, States{{10, 5}}},
      {"the same inputs under another sub-type: already so", notification(24, 3, States{{1, 1}}),
       {kInputLine, summary(0, 0, 1)}, std::nullopt},
      {"a rule test changes the lamp for real", notification(33, 50, States{{1, 0}}),
       {kControlLine, kTestRuleLine, summary(0, 1, 0)}, States{{10, 0}}},
      {"another control sub-type is only logged", notification(33, 33, States{{1, 1}}), {kControlLine},
       std::nullopt},
      {"no payload: no inputs; the off rule sends 0 although the lamp is off", notification(24, 0, std::nullopt),
       {kInputLine, summary(0, 0, 1)}, States{{10, 0}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const size_t first = texts().size();
    const size_t calls = published().size();
    const size_t echoes = count(kEchoLine);
    push_handled(step.n);
    if (step.published) {
      ASSERT_TRUE(standin->wait_for_calls("SetLuminousStates", calls + 1, 10s));
      EXPECT_EQ(published().back(), *step.published);
      // The cache has the new state before the next step.
      ASSERT_TRUE(wait_count(kEchoLine, echoes + 1)) << all_texts();
      ASSERT_TRUE(settle_cache()) << all_texts();
    }
    EXPECT_EQ(published().size(), calls + (step.published ? 1 : 0));
    std::vector<std::string> lines = texts();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(first));
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.rfind("RuleConfigReader:", 0) == 0; }),
                lines.end());
    std::vector<std::string> want = step.lines;
    want.push_back(kControlLine);  // the marker
    EXPECT_EQ(lines, want);
  }
  // Not an answer to a request: neither token nor result code.
  for (const statehub::CallRecord& call : standin->calls("SetLuminousStates")) {
    EXPECT_FALSE(call.has_request_token);
    EXPECT_FALSE(call.has_result_code);
  }
  for (const auto& request : standin->set_state_requests("SetLuminousStates")) {
    EXPECT_EQ(request.payload_case(), qx7::SetStateRequest::kLampLuminousStates);
  }
  // DEBUG lines stay out of the log.
  EXPECT_EQ(position("execute update"), std::string::npos);
}

TEST_F(Arbiterd, AnInvalidOperatorIsLoggedAndNothingSent) {
  start_standin(installation(lamp_follows_input_1(10, 5, 4294967295u), {{10, 0}}));
  start_daemon();
  push_handled(notification(24, 0, States{{1, 1}}));
  const std::string failed = kFailedPrefix + "invalid logical operator in rule list. 4294967295";
  EXPECT_NE(position(failed), std::string::npos) << all_texts();
  for (const SyslogLine& line : syslog.lines()) {
    if (line.text == failed) {
      EXPECT_EQ(line.priority, LOG_ERR);
    }
  }
  EXPECT_TRUE(published().empty());
  for (const std::string& t : texts()) EXPECT_EQ(t.rfind("Ruler: luminous rules:", 0), std::string::npos);

  // The daemon goes on: a corrected rule set applies to the next inputs.
  statehub::Installation fix;
  *fix.mutable_rules() = lamp_follows_input_1(10, 5);
  standin->update_installation(fix);
  ASSERT_TRUE(wait_count("RuleConfigReader: RULE_CONFIG_UPDATE", 1)) << all_texts();
  ASSERT_TRUE(settle_cache()) << all_texts();
  standin->push(notification(24, 0, States{{1, 1}}));
  ASSERT_TRUE(standin->wait_for_calls("SetLuminousStates", 1, 10s));
  EXPECT_EQ(published().back(), (States{{10, 5}}));
}

// The control receiver subscribes only once the rules and lamp states are
// in the cache, so the first inputs already meet them.
TEST_F(Arbiterd, SubscribesForInputsOnlyAfterTheInitialFetch) {
  start_standin(installation(lamp_follows_input_1(10, 5), {{10, 0}}));
  standin->stall_rpc("GetAllRules");
  launch_daemon();
  ASSERT_TRUE(standin->wait_for_calls("GetAllRules", 1, 30s)) << daemon->err();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(standin->subscriptions().empty());
  standin->release_rpc("GetAllRules");

  ASSERT_TRUE(wait_for_subscriptions(kControlTopics, 1)) << daemon->err();
  standin->push(notification(24, 0, States{{1, 1}}));
  ASSERT_TRUE(standin->wait_for_calls("SetLuminousStates", 1, 10s)) << all_texts();
  EXPECT_EQ(published().back(), (States{{10, 5}}));

  // Both fetches came before the control receiver's subscription.
  std::vector<std::string> order;
  for (const statehub::CallRecord& call : standin->calls()) {
    if (call.rpc != "Subscribe" || call.request.find("33") != std::string::npos) order.push_back(call.rpc);
  }
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + std::min<size_t>(order.size(), 3)),
            (std::vector<std::string>{"GetAllRules", "GetCurrentLuminousStates", "Subscribe"}));
}

// Rules and lamp states that changed while statehub was away are fetched
// again when the stream comes back.
TEST_F(Arbiterd, RefetchesAfterStatehubRestarts) {
  start_standin(installation(lamp_follows_input_1(10, 5), {{10, 0}}));
  start_daemon();
  standin->stop();
  standin->update_installation(installation(lamp_follows_input_1(20, 7), {{20, 0}, {21, 3}}));
  ASSERT_TRUE(standin->start("0.0.0.0:50051"));

  ASSERT_TRUE(wait_for_subscriptions(kControlTopics, 2)) << all_texts();
  ASSERT_TRUE(wait_count("RuleConfigReader: Init GetCurrentLuminousStates: OK, 2", 1)) << all_texts();
  ASSERT_TRUE(settle_cache()) << all_texts();
  // At least once more; a stream that the restarting stand-in ends at once
  // makes another re-subscription.
  EXPECT_GE(standin->calls("GetAllRules").size(), 2u);
  standin->push(notification(24, 0, States{{1, 1}}));
  ASSERT_TRUE(standin->wait_for_calls("SetLuminousStates", 1, 10s)) << all_texts();
  EXPECT_EQ(published().back(), (States{{20, 7}}));
}

// Whatever statehub does, a terminating signal ends the daemon within 5 s
// through its stop step. A call statehub holds gets the shutdown's grace
// time (1.5 s) and is then ended: logged once, as a NOTICE, not as a failure.
TEST_F(Arbiterd, TerminatesPromptlyWhateverStatehubDoes) {
  struct Case {
    const char* what;
    std::vector<std::string> stalled;  // RPCs statehub holds
    bool during_start;                 // signalled while the start-up fetch is held
    bool gone;                         // statehub stops before the signal
    std::string failing;               // RPC statehub refuses
    std::vector<std::string> ended;    // calls ended by shutdown
  };
  const std::vector<Case> cases = {
      {"frozen during the start-up fetch", {"GetAllRules"}, true, false, "",
       {"GetAllRules", "GetCurrentLuminousStates"}},
      {"frozen during a write", {"SetLuminousStates"}, false, false, "", {"SetLuminousStates"}},
      {"refusing the write", {}, false, false, "SetLuminousStates", {}},
      {"gone", {}, false, true, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_standin(installation(lamp_follows_input_1(10, 5), {{10, 0}}));
    for (const std::string& rpc : c.stalled) standin->stall_rpc(rpc);
    if (!c.failing.empty()) standin->fail_rpc(c.failing, 14, "not now");
    if (c.during_start) {
      launch_daemon();
      ASSERT_TRUE(standin->wait_for_calls(c.stalled.front(), 1, 30s)) << daemon->err();
    } else {
      start_daemon();
      standin->push(notification(24, 0, States{{1, 1}}));
      ASSERT_TRUE(standin->wait_for_calls("SetLuminousStates", 1, 10s)) << all_texts();
      if (c.gone) standin->stop();
    }
    const auto signalled = std::chrono::steady_clock::now();
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait_exit(10s), 0) << all_texts();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);

    const size_t terminating = position("arbiterd terminating on signal 15.");
    const size_t complete = position("arbiterd terminate complete.", terminating);
    EXPECT_NE(complete, std::string::npos) << all_texts();
    EXPECT_EQ(complete, texts().size() - 1) << all_texts();
    for (const std::string& rpc : c.ended) {
      const std::string line = "statehub call " + rpc + " ended by shutdown";
      const size_t ended = position(line, terminating);
      EXPECT_LT(ended, complete) << line << all_texts();
      EXPECT_EQ(count(line), 1u) << line;
    }
    for (const SyslogLine& line : syslog.lines()) {
      if (line.pid != daemon->pid()) continue;
      if (line.text.find("ended by shutdown") != std::string::npos) {
        EXPECT_EQ(line.priority, LOG_NOTICE);
      }
      // Only the refused write is a failure.
      if (line.text.rfind(kFailedPrefix, 0) == 0) {
        EXPECT_EQ(line.text, kFailedPrefix + "not now");
      }
    }
    daemon.reset();
    standin.reset();
  }
}

// statehub reports a published state back late (a busy server) and the
// input changes again meanwhile: the change is compared with what was
// published, so it is not lost.
TEST_F(Arbiterd, NoInputChangeIsLostToALateEcho) {
  // Input 1 on: lamp 10 shows 3; off: 2.
  qx7::LuminousRuleMap rules = lamp_follows_input_1(10, 3);
  qx7::LuminousRuleList& list = (*rules.mutable_bound_rules())[10];
  qx7::LuminousRule otherwise = list.rules(0);
  otherwise.set_rule_id(2);
  otherwise.set_luminous_state(2);
  otherwise.mutable_condition()->mutable_composite_rules(0)->mutable_left_operand()->set_negate(true);
  *list.add_rules() = otherwise;
  list.set_off_rule_id(0);
  start_standin(installation(rules, {{10, 2}}));
  standin->set_echo_delay(300ms);
  start_daemon();

  auto lamp_10 = [&] { return standin->installation().current_states().states().at(10); };
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const size_t echoes = count(kEchoLine);
    standin->push(notification(24, 0, States{{1, 1}}));
    std::this_thread::sleep_for(20ms);
    push_handled(notification(24, 0, States{{1, 0}}));
    EXPECT_EQ(lamp_10(), 2u) << all_texts();
    // Both echoes are in before the next round.
    ASSERT_TRUE(wait_count(kEchoLine, echoes + 2)) << all_texts();
    ASSERT_TRUE(settle_cache()) << all_texts();
  }
  EXPECT_EQ(published().size(), 10u);
}

TEST_F(Arbiterd, Signals) {
  struct Case {
    int signal_number;
    bool terminates;
  };
  const std::vector<Case> cases = {{SIGINT, true},   {SIGTERM, true},  {SIGQUIT, true},  {SIGCHLD, false},
                                   {SIGHUP, false},  {SIGUSR1, false}, {SIGPIPE, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("signal " + std::to_string(c.signal_number));
    start_standin(installation(lamp_follows_input_1(10, 5), {{10, 0}}));
    start_daemon();
    daemon->signal(c.signal_number);
    int terminated_by = c.signal_number;
    if (!c.terminates) {
      // Still at work: inputs are evaluated and published.
      standin->push(notification(24, 0, States{{1, 1}}));
      ASSERT_TRUE(standin->wait_for_calls("SetLuminousStates", 1, 10s)) << all_texts();
      terminated_by = SIGTERM;
      daemon->signal(SIGTERM);
    }
    EXPECT_EQ(daemon->wait_exit(10s), 0) << all_texts();
    // Both readers are stopped before the frame completes.
    const size_t terminating = position("arbiterd terminating on signal " + std::to_string(terminated_by) + ".");
    const size_t first_end = position("End read.", terminating);
    const size_t second_end = position("End read.", first_end + 1);
    const size_t complete = position("arbiterd terminate complete.", terminating);
    EXPECT_NE(terminating, std::string::npos) << all_texts();
    EXPECT_LT(second_end, complete) << all_texts();
    daemon.reset();
    standin.reset();
  }
}

}  // namespace
