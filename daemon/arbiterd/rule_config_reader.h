// The rule engine's cache of the installation's luminous rules and of the
// lamps' current luminous states. Fetched from statehub at construction,
// then kept current by NOTIFY_CONFIG_UPDATE / LUMINOUS_RULE_UPDATE and
// NOTIFY_LAMP_LUMINOUS_STATE / ALL_STATES, which replace a cache whole; the
// lamp states arbiterd publishes are merged in until statehub reports.
//
// Each cache is an immutable snapshot behind a shared pointer: a change
// builds a new one and swaps the pointer under the exclusive lock. An
// evaluation takes its view (both pointers, under the shared lock held for
// two pointer copies) and works on it without the lock while the caches
// move on; the getters still hand out copies.
//
// After a lost stream both caches are fetched again on re-subscription
// (with a deadline, since this runs on the reader thread): notifications
// sent while no stream was open never arrive.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "qx7/v1/qx7.pb.h"
#include "qx7_rpc_event_reader.h"
#include "result.h"
#include "rule_snapshot.h"

class RuleConfigReader : public QX7RpcEventReader {
 public:
  // Fetches both caches without deadline; does not start the reader.
  RuleConfigReader(std::shared_ptr<grpc::ChannelInterface> channel, const std::vector<uint32_t>& topics);
  ~RuleConfigReader() override;

  // The rules and the lamp states of one moment, both taken under one lock.
  struct View {
    std::shared_ptr<const RuleSnapshot> rules;
    std::shared_ptr<const LampStateSnapshot> states;
  };
  View view() const;

  Result<qx7::LampLuminousStates> get_luminous_states() const;
  // Enters lamp states that arbiterd has just published into the lamp-state
  // cache, so that the next evaluation compares with them before statehub
  // echoes them (its next report replaces the whole cache as usual).
  void merge_published(const qx7::LampLuminousStates& published);
  Result<qx7::LuminousRuleMap> get_luminous_rules() const;
  // NOT_FOUND when `key` has no bound list.
  Result<qx7::LuminousRuleList> get_luminous_rule(uint32_t key) const;
  // The rules if either cache changed since the last call, else NO_UPDATE.
  Result<qx7::LuminousRuleMap> apply_configs();

 protected:
  void on_notification(const qx7::Notification& notification) override;
  void on_subscribed() override;

 private:
  // Fetches both caches; each one replaces its cache only when fetched.
  void fetch(std::optional<std::chrono::milliseconds> deadline);

  // Swaps in a new snapshot; the old one is released after the lock, by
  // whichever holder lets it go last.
  void replace_rules(std::shared_ptr<const RuleSnapshot> rules);
  void replace_states(std::shared_ptr<const LampStateSnapshot> states);

  std::shared_ptr<const RuleSnapshot> rule_map;
  std::shared_ptr<const LampStateSnapshot> current_states;
  bool updated = true;
  mutable std::shared_mutex cache_lock;  // guards the three fields above
};
