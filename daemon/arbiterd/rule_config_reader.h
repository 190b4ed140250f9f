// The rule engine's cache of the installation's luminous rules and of the
// lamps' current luminous states. Fetched from statehub at construction,
// then kept current by NOTIFY_CONFIG_UPDATE / LUMINOUS_RULE_UPDATE and
// NOTIFY_LAMP_LUMINOUS_STATE / ALL_STATES, which replace a cache whole.
//
// statehub's notifications come late: a lamp-state report may predate what
// arbiterd has published since, and comparing with it would lose an input
// change. So the lamp states an evaluation sees are statehub's last report
// with every publication statehub accepted and has not reported yet laid
// over it, oldest first. statehub reports in the order it applied the
// calls: a report that carries the oldest pending publication retires it
// (and the next, while they are carried too). A publication never reported
// retires after `unreported_publication_hold`, so it cannot hide for long a
// state that another writer has set since.
//
// Each cache is an immutable snapshot behind a shared pointer: a change
// builds a new one and swaps the pointer under the exclusive lock. An
// evaluation takes its view (both pointers, under the shared lock held for
// two pointer copies) and works on it without the lock while the caches
// move on; the getters still hand out copies.
//
// After a lost stream both caches are fetched again on re-subscription
// (with a deadline, since this runs on the reader thread): notifications
// sent while no stream was open never arrive. The fetched states count as a
// report: they retire the pending publications they carry, and the others
// stay laid over them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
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
  // Publications whose hold has run out are dropped first.
  struct View {
    std::shared_ptr<const RuleSnapshot> rules;
    std::shared_ptr<const LampStateSnapshot> states;
  };
  View view();

  Result<qx7::LampLuminousStates> get_luminous_states();
  Result<qx7::LuminousRuleMap> get_luminous_rules() const;
  // NOT_FOUND when `key` has no bound list.
  Result<qx7::LuminousRuleList> get_luminous_rule(uint32_t key) const;
  // The rules if either cache changed since the last call, else NO_UPDATE.
  Result<qx7::LuminousRuleMap> apply_configs();

  // Around one SetLuminousStates call of `states`: publishing() before it
  // (statehub may report the states before the call returns), then
  // published() with whether statehub accepted them. Only an accepted
  // publication is laid over the reports. One call at a time: the one
  // running is the newest pending publication, the only one not accepted.
  // The cache keeps `states` as it is (no copy on the way to statehub): the
  // caller must not change them after.
  void publishing(std::shared_ptr<const qx7::LampLuminousStates> states);
  void published(bool accepted);

 protected:
  void on_notification(const qx7::Notification& notification) override;
  void on_subscribed() override;

 private:
  using Clock = std::chrono::steady_clock;

  struct Publication {
    std::shared_ptr<const qx7::LampLuminousStates> states;
    bool accepted = false;       // false: the call is still running
    Clock::time_point retire_at;  // once accepted
  };

  // Fetches both caches; each one replaces its cache only when fetched.
  void fetch(std::optional<std::chrono::milliseconds> deadline);

  // Swaps in a new rule snapshot; the old one is released after the lock,
  // by whichever holder lets it go last.
  void replace_rules(std::shared_ptr<const RuleSnapshot> rules);
  // statehub's report (a notification or a fetch's answer), with what it
  // carries of the pending publications retired, and those held past their
  // time. Caller holds publications_lock.
  void take_report_locked(std::shared_ptr<const LampStateSnapshot> report);
  // Drops publications held past their time. Caller holds publications_lock.
  void retire_expired_locked(Clock::time_point now);
  // The report with the accepted pending publications laid over it; sets
  // next_retirement. Caller holds publications_lock.
  std::shared_ptr<const LampStateSnapshot> layered_locked();
  // Swaps layered_locked() in as the lamp states, a change of statehub's
  // when `reported_change`. Caller holds publications_lock.
  void rebuild_states_locked(bool reported_change);
  // retire_expired_locked() when a publication's time has come.
  void retire_expired();

  std::shared_ptr<const RuleSnapshot> rule_map;
  std::shared_ptr<const LampStateSnapshot> current_states;  // report + pending
  bool updated = true;
  mutable std::shared_mutex cache_lock;  // guards the three fields above

  // Taken before cache_lock, by the threads that change the lamp states
  // (the reader and the evaluating thread); views do not take it.
  std::mutex publications_lock;
  std::shared_ptr<const LampStateSnapshot> reported;  // statehub's last report
  std::deque<Publication> pending;                      // oldest first
  // When the oldest accepted publication retires (steady clock, in ns);
  // kNever when none is accepted. Read without the lock on each view.
  static constexpr int64_t kNever = INT64_MAX;
  std::atomic<int64_t> next_retirement{kNever};
};
