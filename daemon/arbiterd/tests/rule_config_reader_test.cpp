// The rule cache against the statehub stand-in: the initial fetch, the
// notifications that replace either cache, the getters, and the re-fetch
// after a lost stream.
#include <gtest/gtest.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rule_config_reader.h"
#include "statehub_standin.h"
#include "support/log_capture.h"
#include "timing.h"
#include "wait_util.h"

namespace {

using namespace std::chrono_literals;
using States = std::map<uint32_t, uint32_t>;

const std::vector<uint32_t> kTopics = {qx7::NOTIFY_CONFIG_UPDATE, qx7::NOTIFY_LAMP_LUMINOUS_STATE};

qx7::LuminousRuleList list_with_off_rule(uint32_t off_rule_id) {
  qx7::LuminousRuleList list;
  list.set_off_rule_id(off_rule_id);
  return list;
}

qx7::LuminousRuleMap rule_map(const std::map<uint32_t, uint32_t>& key_to_off_rule) {
  qx7::LuminousRuleMap map;
  for (const auto& [key, off] : key_to_off_rule) (*map.mutable_bound_rules())[key] = list_with_off_rule(off);
  return map;
}

qx7::LampLuminousStates lamp_states(const States& states) {
  qx7::LampLuminousStates out;
  for (const auto& [lamp, state] : states) (*out.mutable_states())[lamp] = state;
  return out;
}

// Bound keys with their off rule ids: enough to tell rule maps apart.
std::map<uint32_t, uint32_t> summary_of(const qx7::LuminousRuleMap& map) {
  std::map<uint32_t, uint32_t> out;
  for (const auto& [key, list] : map.bound_rules()) out[key] = list.off_rule_id();
  return out;
}

// What the cache is handed around a SetLuminousStates call.
std::shared_ptr<const qx7::LampLuminousStates> publication(const States& states) {
  return std::make_shared<const qx7::LampLuminousStates>(lamp_states(states));
}

States states_of(const qx7::LampLuminousStates& states) { return States(states.states().begin(), states.states().end()); }

qx7::Notification notification(uint32_t topic, uint32_t sub_type) {
  qx7::Notification n;
  n.set_topic(topic);
  n.set_sub_type(sub_type);
  return n;
}

const std::map<uint32_t, uint32_t> kRules = {{10, 1}, {20, 2}};
const States kStates = {{10, 5}, {11, 0}, {12, 3}};

class RuleCache : public ::testing::Test {
 protected:
  RuleCache() {
    reset_timing();
    statehub::Installation inst;
    *inst.mutable_rules() = rule_map(kRules);
    *inst.mutable_current_states() = lamp_states(kStates);
    standin = std::make_unique<statehub::StandIn>(inst);
    EXPECT_TRUE(standin->start("127.0.0.1:0"));
    channel = grpc::CreateChannel(standin->address(), grpc::InsecureChannelCredentials());
  }
  ~RuleCache() override {
    reader.reset();
    standin.reset();
    reset_timing();
  }

  void make_reader() { reader = std::make_unique<RuleConfigReader>(channel, kTopics); }
  // Returns once the new reader's subscription has reached the stand-in.
  void start_reader() {
    const size_t before = standin->subscriptions().size();
    make_reader();
    ASSERT_EQ(reader->start(), 0);
    ASSERT_TRUE(eventually([&] { return standin->subscriptions().size() > before; })) << "no subscription";
  }

  // Ends the reader's stream while the re-fetch of the rules is held.
  void stall_refetch() {
    start_reader();
    standin->stall_rpc("GetAllRules");
    standin->end_streams();
    ASSERT_TRUE(standin->wait_for_calls("GetAllRules", 2, 30s));
  }

  // statehub reports `s` as every lamp's state; returns once the reader has
  // handled it (the marker after it has been logged).
  void report(const States& s) {
    qx7::Notification n = notification(25, 1);
    *n.mutable_lamp_luminous_states() = lamp_states(s);
    standin->push(n);
    standin->push(notification(10, 17));
    ASSERT_TRUE(log.wait_for("RuleConfigReader: NOTIFY_CONFIG_UPDATE", 10s, ++markers)) << log.text();
  }

  std::map<uint32_t, uint32_t> rules() { return summary_of(*reader->get_luminous_rules().value); }
  States states() { return states_of(*reader->get_luminous_states().value); }

  LogCapture log;
  std::unique_ptr<statehub::StandIn> standin;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<RuleConfigReader> reader;
  size_t markers = 0;
};

TEST_F(RuleCache, InitialFetch) {
  struct Case {
    const char* what;
    void (*script)(statehub::StandIn&);
    std::string rules_line, states_line;
    std::map<uint32_t, uint32_t> rules;
    States states;
  };
  const std::vector<Case> cases = {
      {"both fetched", [](statehub::StandIn&) {}, "RuleConfigReader: Init GetAllRules: OK, 2",
       "RuleConfigReader: Init GetCurrentLuminousStates: OK, 3", kRules, kStates},
      // A failed call must not pass for "OK, 0".
      {"rules call fails",
       [](statehub::StandIn& h) { h.fail_rpc("GetAllRules", grpc::StatusCode::INTERNAL, "broken"); },
       "RuleConfigReader: Init GetAllRules: NG", "RuleConfigReader: Init GetCurrentLuminousStates: OK, 3", {},
       kStates},
      {"rules refused", [](statehub::StandIn& h) { h.set_reply_code("GetAllRules", 4, "no"); },
       "RuleConfigReader: Init GetAllRules: NG", "RuleConfigReader: Init GetCurrentLuminousStates: OK, 3", {},
       kStates},
      {"states call fails",
       [](statehub::StandIn& h) {
         h.fail_rpc("GetCurrentLuminousStates", grpc::StatusCode::UNAVAILABLE, "down");
       },
       "RuleConfigReader: Init GetAllRules: OK, 2", "RuleConfigReader: Init GetCurrentLuminousStates: NG", kRules,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    standin->clear_rpc_script("GetAllRules");
    standin->clear_rpc_script("GetCurrentLuminousStates");
    c.script(*standin);
    log.clear();
    make_reader();
    EXPECT_EQ(log.texts(), (std::vector<std::string>{c.rules_line, c.states_line}));
    EXPECT_EQ(rules(), c.rules);
    EXPECT_EQ(states(), c.states);
  }
  // The constructor does not subscribe.
  EXPECT_TRUE(standin->subscriptions().empty());
}

TEST_F(RuleCache, GetLuminousRule) {
  make_reader();
  Result<qx7::LuminousRuleList> found = reader->get_luminous_rule(20);
  ASSERT_EQ(found.code, SUCCESS);
  EXPECT_EQ(found.value->off_rule_id(), 2u);
  for (uint32_t key : {7u, 4294967295u}) {
    Result<qx7::LuminousRuleList> missing = reader->get_luminous_rule(key);
    EXPECT_EQ(missing.code, NOT_FOUND);
    EXPECT_EQ(missing.message, "RuleConfigReader: get_luminous_rule: not found " + std::to_string(key));
    EXPECT_FALSE(missing.value.has_value());
  }
}

TEST_F(RuleCache, ApplyConfigsOncePerChange) {
  make_reader();
  log.clear();
  Result<qx7::LuminousRuleMap> first = reader->apply_configs();
  ASSERT_EQ(first.code, SUCCESS);
  EXPECT_EQ(summary_of(*first.value), kRules);
  EXPECT_EQ(log.texts(),
            (std::vector<std::string>{"RuleConfigReader: apply_configs", "RuleConfigReader: end apply_configs"}));

  log.clear();
  Result<qx7::LuminousRuleMap> second = reader->apply_configs();
  EXPECT_EQ(second.code, NO_UPDATE);
  EXPECT_EQ(second.message, "No config update");
  EXPECT_FALSE(second.value.has_value());
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"RuleConfigReader: end apply_configs"}));
}

TEST_F(RuleCache, Notifications) {
  struct Case {
    const char* what;
    qx7::Notification n;
    std::vector<std::string> log;
    std::map<uint32_t, uint32_t> rules;
    States states;
    bool updated;
  };
  std::vector<Case> cases;
  {
    Case c{"a rule update replaces the whole map", notification(10, 14),
           {"RuleConfigReader: NOTIFY_CONFIG_UPDATE", "RuleConfigReader: RULE_CONFIG_UPDATE"}, {{30, 3}}, kStates,
           true};
    *c.n.mutable_luminous_rule_map() = rule_map({{30, 3}});
    cases.push_back(c);
  }
  cases.push_back({"a rule update without payload empties the rules", notification(10, 14),
                   {"RuleConfigReader: NOTIFY_CONFIG_UPDATE", "RuleConfigReader: RULE_CONFIG_UPDATE"}, {}, kStates,
                   true});
  {
    Case c{"a rule update with another payload empties the rules", notification(10, 14),
           {"RuleConfigReader: NOTIFY_CONFIG_UPDATE", "RuleConfigReader: RULE_CONFIG_UPDATE"}, {}, kStates, true};
    *c.n.mutable_lamp_luminous_states() = lamp_states({{1, 1}});
    cases.push_back(c);
  }
  {
    Case c{"another configuration update changes nothing", notification(10, 13),
           {"RuleConfigReader: NOTIFY_CONFIG_UPDATE"}, kRules, kStates, false};
    *c.n.mutable_luminous_rule_map() = rule_map({{30, 3}});
    cases.push_back(c);
  }
  {
    Case c{"all states replace the lamp states", notification(25, 1), {"RuleConfigReader: NOTIFY_LAMP_LUMINOUS_STATE"},
           kRules, {{11, 2}}, true};
    *c.n.mutable_lamp_luminous_states() = lamp_states({{11, 2}});
    cases.push_back(c);
  }
  cases.push_back({"all states without payload empty the lamp states", notification(25, 1),
                   {"RuleConfigReader: NOTIFY_LAMP_LUMINOUS_STATE"}, kRules, {}, true});
  {
    Case c{"changed states are ignored", notification(25, 3), {}, kRules, kStates, false};
    *c.n.mutable_lamp_luminous_states() = lamp_states({{10, 7}});
    cases.push_back(c);
  }

  // Handled after the case's notification; logs one line, changes nothing.
  const qx7::Notification marker = notification(10, 17);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reader.reset();
    start_reader();
    reader->apply_configs();
    log.clear();
    standin->push(c.n);
    standin->push(marker);
    std::vector<std::string> want = c.log;
    want.push_back("RuleConfigReader: NOTIFY_CONFIG_UPDATE");
    ASSERT_TRUE(log.wait_for(want.back(), 10s, std::count(want.begin(), want.end(), want.back()))) << log.text();
    EXPECT_EQ(log.texts(), want);
    EXPECT_EQ(rules(), c.rules);
    EXPECT_EQ(states(), c.states);
    EXPECT_EQ(reader->apply_configs().code, c.updated ? SUCCESS : NO_UPDATE);
  }
}

// Publications and statehub's late reports: what an evaluation compares
// with is the last report with every accepted publication it has not
// carried yet laid over it. Reports come in the order statehub applied the
// calls, so one that carries the oldest pending publication retires it.
TEST_F(RuleCache, PublicationsCountUntilAReportCarriesThem) {
  start_reader();
  auto publish = [&](const States& s, bool accepted = true) {
    reader->publishing(publication(s));
    reader->published(accepted);
  };

  publish({{10, 7}, {13, 1}});
  publish({{12, 9}}, false);  // refused: never counts
  EXPECT_EQ(states(), (States{{10, 7}, {11, 0}, {12, 3}, {13, 1}}));

  // An older report, and another writer's lamp: the publication stays on top.
  report({{10, 5}, {14, 2}});
  EXPECT_EQ(states(), (States{{10, 7}, {13, 1}, {14, 2}}));
  // The report that carries it retires it: later reports count alone.
  report({{10, 7}, {13, 1}});
  report({{10, 4}});
  EXPECT_EQ(states(), (States{{10, 4}}));

  // On, off: the stale report of "on" arrives before that of "off".
  publish({{20, 3}});
  publish({{20, 2}});
  report({{10, 4}, {20, 2}});  // older than both: it carries "off" only by chance
  EXPECT_EQ(states(), (States{{10, 4}, {20, 2}}));
  report({{10, 4}, {20, 3}});  // "on" applied
  EXPECT_EQ(states(), (States{{10, 4}, {20, 2}}));
  report({{10, 4}, {20, 2}});  // "off" applied
  report({{10, 4}, {20, 6}});  // another writer
  EXPECT_EQ(states(), (States{{10, 4}, {20, 6}}));

  // statehub may report a publication before the call returns.
  reader->publishing(publication({{30, 1}}));
  report({{30, 1}});
  reader->published(true);
  report({{30, 5}});
  EXPECT_EQ(states(), (States{{30, 5}}));
}

// A publication that no report ever carries (statehub dropped the
// notification, or another writer changed the lamp at once) stops counting
// after its hold, with or without a later report.
TEST_F(RuleCache, AnUnreportedPublicationStopsCountingAfterItsHold) {
  timing().unreported_publication_hold = 1500ms;
  start_reader();
  reader->publishing(publication({{10, 7}}));
  reader->published(true);
  report({{10, 4}, {11, 1}});  // another writer's state
  ASSERT_TRUE(eventually([&] { return states() == States{{10, 4}, {11, 1}}; })) << log.text();

  // A view alone retires it, and takes the report as it stands.
  reader->publishing(publication({{11, 2}}));
  reader->published(true);
  EXPECT_EQ(states_of(reader->view().states->message()), (States{{10, 4}, {11, 2}}));
  ASSERT_TRUE(eventually([&] { return states_of(reader->view().states->message()) == States{{10, 4}, {11, 1}}; }));
}

// A re-fetch answers with what statehub held when it answered, perhaps
// before a publication was applied: what is pending stays laid over it.
TEST_F(RuleCache, ARefetchKeepsPendingPublications) {
  start_reader();
  reader->publishing(publication({{10, 7}}));
  reader->published(true);
  statehub::Installation changed;
  *changed.mutable_current_states() = lamp_states({{10, 5}, {40, 1}});
  standin->update_installation(changed, false);
  standin->end_streams();
  ASSERT_TRUE(standin->wait_for_calls("GetCurrentLuminousStates", 2, 30s));
  ASSERT_TRUE(eventually([&] { return states().count(40) == 1; })) << log.text();
  EXPECT_EQ(states(), (States{{10, 7}, {40, 1}}));
}

// An evaluation's view is its own moment: replacing the caches or
// publishing afterwards changes neither what it sees nor keeps it from
// being freed when the last holder lets go (the address sanitizer watches
// that).
TEST_F(RuleCache, AViewKeepsItsMomentWhileTheCacheMovesOn) {
  start_reader();
  const RuleConfigReader::View before = reader->view();

  qx7::Notification rules = notification(10, 14);
  *rules.mutable_luminous_rule_map() = rule_map({{30, 3}});
  standin->push(rules);
  qx7::Notification states = notification(25, 1);
  *states.mutable_lamp_luminous_states() = lamp_states({{30, 1}});
  standin->push(states);
  ASSERT_TRUE(eventually([&] { return this->states() == States{{30, 1}}; })) << log.text();
  reader->publishing(publication({{31, 2}}));
  reader->published(true);

  EXPECT_EQ(summary_of(before.rules->map), kRules);
  EXPECT_EQ(before.rules->lists.size(), kRules.size());
  EXPECT_EQ(states_of(before.states->message()), kStates);
  const RuleConfigReader::View after = reader->view();
  EXPECT_EQ(summary_of(after.rules->map), (std::map<uint32_t, uint32_t>{{30, 3}}));
  EXPECT_EQ(states_of(after.states->message()), (States{{30, 1}, {31, 2}}));
}

// Views taken on one thread while re-fetches replace both caches in one
// step, generation after generation, and publications are made on another.
// Generation n binds key 1 with off rule n and puts lamp 1 in state n; a
// fetch asks for the rules first, so a view of one moment never has rules
// newer than its states. Each view is of one moment, never goes back to an
// older generation, and shows the last accepted publication.
TEST_F(RuleCache, ViewsStayWholeUnderConcurrentReplacement) {
  timing().unreported_publication_hold = std::chrono::hours(1);
  timing().resubscribe_guard = 1ms;  // stream after stream ends at once
  start_reader();
  constexpr uint32_t kGenerations = 400;
  std::atomic<bool> done{false};
  std::atomic<uint32_t> last_published{0};
  std::thread publisher([&] {
    for (uint32_t i = 1; !done.load(); ++i) {
      reader->publishing(publication({{40, i}}));
      reader->published(true);
      last_published.store(i);
      std::this_thread::sleep_for(1ms);
    }
  });
  std::atomic<long> views{0};
  std::thread viewer([&] {
    uint32_t seen = 0;
    while (!done.load()) {
      const uint32_t published = last_published.load();
      const RuleConfigReader::View view = reader->view();
      ++views;
      const auto& bound = view.rules->map.bound_rules();
      const auto key_1 = bound.find(1);
      const uint32_t rules = key_1 == bound.end() ? 0 : key_1->second.off_rule_id();
      const uint32_t* lamp_1 = view.states->find(1);
      const uint32_t states = lamp_1 ? *lamp_1 : 0;
      const uint32_t* mine = view.states->find(40);
      const char* fault = nullptr;
      if (view.rules->lists.size() != bound.size()) fault = "lists and map from different moments";
      if (rules > states) fault = "rules and states from different moments";
      if (rules < seen) fault = "an older generation came back";
      if (published > 0 && (mine == nullptr || *mine < published)) fault = "a publication went missing";
      if (fault) {
        ADD_FAILURE() << fault << ": rules " << rules << ", states " << states << ", seen " << seen;
        return;
      }
      seen = rules;
    }
  });
  for (uint32_t n = 1; n <= kGenerations; ++n) {
    statehub::Installation generation;
    *generation.mutable_rules() = rule_map({{1, n}, {2, n}});
    *generation.mutable_current_states() = lamp_states({{1, n}});
    standin->update_installation(generation, false);
    // End the stream the reader has open, and wait for the next one: its
    // re-fetch replaces both caches.
    const size_t subscribed = standin->subscriptions().size();
    standin->end_streams();
    ASSERT_TRUE(eventually([&] {
      return standin->subscriptions().size() > subscribed && standin->subscriber_count() == 1;
    }, 30s, 200us)) << log.text();
  }
  ASSERT_TRUE(eventually([&] { return rules()[1] == kGenerations && states()[1] == kGenerations; }))
      << log.text();
  done.store(true);
  publisher.join();
  viewer.join();
  EXPECT_GT(views.load(), 0);
}

// What statehub changed while the stream was down reaches the cache on
// re-subscription.
TEST_F(RuleCache, RefetchesAfterALostStream) {
  start_reader();
  reader->apply_configs();
  // The first subscription follows the constructor's fetch: no second one
  // (by the time a notification is handled, on_subscribed has run).
  standin->push(notification(10, 17));
  ASSERT_TRUE(log.wait_for("RuleConfigReader: NOTIFY_CONFIG_UPDATE", 10s));
  EXPECT_EQ(standin->calls("GetAllRules").size(), 1u);

  standin->stop();
  statehub::Installation changed;
  *changed.mutable_rules() = rule_map({{40, 4}});
  *changed.mutable_current_states() = lamp_states({{40, 1}});
  standin->update_installation(changed);
  ASSERT_TRUE(standin->start(standin->address()));

  ASSERT_TRUE(eventually([&] { return states() == States{{40, 1}}; })) << log.text();
  EXPECT_TRUE(log.has("RuleConfigReader: Init GetAllRules: OK, 1"));
  EXPECT_TRUE(log.has("RuleConfigReader: Init GetCurrentLuminousStates: OK, 1"));
  EXPECT_EQ(rules(), (std::map<uint32_t, uint32_t>{{40, 4}}));
  EXPECT_EQ(reader->apply_configs().code, SUCCESS);
  // At least once more: a re-subscription that reaches the stand-in while it
  // is stopping makes a re-fetch there too (answered UNAVAILABLE).
  EXPECT_GE(standin->calls("GetAllRules").size(), 2u);
}

TEST_F(RuleCache, AFailedRefetchKeepsWhatWasCached) {
  start_reader();
  standin->stop();
  statehub::Installation changed;
  *changed.mutable_rules() = rule_map({{40, 4}});
  *changed.mutable_current_states() = lamp_states({{40, 1}});
  standin->update_installation(changed);
  standin->fail_rpc("GetAllRules", grpc::StatusCode::INTERNAL, "broken");
  ASSERT_TRUE(standin->start(standin->address()));

  ASSERT_TRUE(eventually([&] { return states() == States{{40, 1}}; })) << log.text();
  EXPECT_TRUE(log.has("RuleConfigReader: Init GetAllRules: NG"));
  EXPECT_EQ(rules(), kRules);
}

// The re-fetch runs on the reader thread: a statehub that does not answer
// holds it only until the deadline.
TEST_F(RuleCache, AStalledRefetchEndsAtItsDeadline) {
  timing().rule_refetch_deadline = 300ms;
  stall_refetch();
  ASSERT_TRUE(log.wait_for("RuleConfigReader: Init GetAllRules: NG", 10s)) << log.text();
  // The reader goes on reading its new stream.
  qx7::Notification n = notification(25, 1);
  *n.mutable_lamp_luminous_states() = lamp_states({{1, 1}});
  standin->push(n);
  // The line comes before the cache is replaced: wait for the states.
  ASSERT_TRUE(eventually([&] { return states() == States{{1, 1}}; })) << log.text();
  EXPECT_TRUE(log.has("RuleConfigReader: NOTIFY_LAMP_LUMINOUS_STATE")) << log.text();
  EXPECT_EQ(rules(), kRules);
}

// At the real deadline: stop() during a held re-fetch returns once it ends.
TEST_F(RuleCache, StopWaitsForAStalledRefetchNoLongerThanItsDeadline) {
  stall_refetch();
  const auto before = std::chrono::steady_clock::now();
  reader->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, timing().rule_refetch_deadline + 3s);
  EXPECT_TRUE(log.has("RuleConfigReader: Init GetAllRules: NG")) << log.text();
  standin->release_rpc("GetAllRules");
}

}  // namespace
