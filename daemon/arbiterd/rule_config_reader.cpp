#include "rule_config_reader.h"

#include <grpcpp/grpcpp.h>

#include <mutex>
#include <string>
#include <utility>

#include "daemon_log.h"
#include "qx7/v1/qx7.grpc.pb.h"
#include "statehub_calls.h"
#include "timing.h"

namespace {

using Deadline = std::optional<std::chrono::milliseconds>;

// One unary call `name` with a fresh context, and a deadline when one is
// given.
template <typename Stub, typename Reply>
grpc::Status call(const char* name, Stub& stub,
                  grpc::Status (Stub::*rpc)(grpc::ClientContext*, const qx7::EmptyRequest&, Reply*),
                  Deadline deadline, Reply* reply) {
  grpc::ClientContext context;
  if (deadline) context.set_deadline(std::chrono::system_clock::now() + *deadline);
  return call_statehub(name, context, [&] { return (stub.*rpc)(&context, qx7::EmptyRequest(), reply); });
}

std::optional<qx7::LuminousRuleMap> fetch_rules(const std::shared_ptr<grpc::ChannelInterface>& channel,
                                                Deadline deadline) {
  auto stub = qx7::ConfigurationService::NewStub(channel);
  qx7::ConfigurationReply reply;
  grpc::Status status =
      call("GetAllRules", *stub, &qx7::ConfigurationService::Stub::GetAllRules, deadline, &reply);
  // A failed call leaves the reply at its defaults (code 0, no payload),
  // which must not pass for an empty rule set.
  if (!status.ok() || reply.code() != 0) {
    log_message(LOG_INFO, "RuleConfigReader: Init GetAllRules: NG");
    return std::nullopt;
  }
  log_message(LOG_INFO, "RuleConfigReader: Init GetAllRules: OK, %d", reply.luminous_rule_map().bound_rules_size());
  return reply.luminous_rule_map();
}

std::optional<qx7::LampLuminousStates> fetch_states(const std::shared_ptr<grpc::ChannelInterface>& channel,
                                                    Deadline deadline) {
  auto stub = qx7::GetStateService::NewStub(channel);
  qx7::LampLuminousStates reply;
  grpc::Status status = call("GetCurrentLuminousStates", *stub,
                             &qx7::GetStateService::Stub::GetCurrentLuminousStates, deadline, &reply);
  if (!status.ok()) {
    log_message(LOG_INFO, "RuleConfigReader: Init GetCurrentLuminousStates: NG");
    return std::nullopt;
  }
  log_message(LOG_INFO, "RuleConfigReader: Init GetCurrentLuminousStates: OK, %d", reply.states_size());
  return reply;
}

}  // namespace

RuleConfigReader::RuleConfigReader(std::shared_ptr<grpc::ChannelInterface> channel,
                                   const std::vector<uint32_t>& topics)
    : QX7RpcEventReader(std::move(channel), topics),
      rule_map(std::make_shared<const RuleSnapshot>(qx7::LuminousRuleMap())),
      current_states(std::make_shared<const LampStateSnapshot>()),
      reported(current_states) {
  fetch(std::nullopt);
}

// The reader thread touches the caches: stop it before they go.
RuleConfigReader::~RuleConfigReader() { stop(); }

void RuleConfigReader::fetch(std::optional<std::chrono::milliseconds> deadline) {
  std::optional<qx7::LuminousRuleMap> rules = fetch_rules(channel, deadline);
  std::optional<qx7::LampLuminousStates> states = fetch_states(channel, deadline);
  if (!rules && !states) return;
  std::shared_ptr<const RuleSnapshot> new_rules =
      rules ? std::make_shared<const RuleSnapshot>(std::move(*rules)) : nullptr;
  std::lock_guard<std::mutex> publications(publications_lock);
  // The answer is a report like any other: it retires what it carries (the
  // publication whose report went with the lost stream, say), and what it
  // may predate stays laid over it.
  if (states) take_report_locked(std::make_shared<const LampStateSnapshot>(*states));
  std::shared_ptr<const LampStateSnapshot> new_states = layered_locked();
  std::unique_lock<std::shared_mutex> lock(cache_lock);
  // Both in one step: no view sees one fetched and the other not.
  if (new_rules) rule_map.swap(new_rules);
  current_states.swap(new_states);
  updated = true;
  lock.unlock();  // the old snapshots go after the lock
}

void RuleConfigReader::replace_rules(std::shared_ptr<const RuleSnapshot> rules) {
  std::unique_lock<std::shared_mutex> lock(cache_lock);
  rule_map.swap(rules);
  updated = true;
  lock.unlock();
}

namespace {

// Whether `report` shows every lamp of `published` in its published state.
bool carries(const LampStateSnapshot& report, const qx7::LampLuminousStates& published) {
  for (const auto& [lamp, state] : published.states()) {
    const uint32_t* held = report.find(lamp);
    if (held == nullptr || *held != state) return false;
  }
  return true;
}

int64_t ticks(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

void RuleConfigReader::take_report_locked(std::shared_ptr<const LampStateSnapshot> report) {
  reported = std::move(report);
  // Only the oldest can be next: a later publication that the report shows
  // too may simply restore a state the report still has from before it.
  while (!pending.empty() && carries(*reported, *pending.front().states)) pending.pop_front();
  retire_expired_locked(Clock::now());
}

void RuleConfigReader::retire_expired_locked(Clock::time_point now) {
  while (!pending.empty() && pending.front().accepted && pending.front().retire_at <= now) pending.pop_front();
}

std::shared_ptr<const LampStateSnapshot> RuleConfigReader::layered_locked() {
  std::vector<const qx7::LampLuminousStates*> layers;
  for (const Publication& p : pending) {
    if (p.accepted) layers.push_back(p.states.get());
  }
  const bool front_accepted = !pending.empty() && pending.front().accepted;
  next_retirement.store(front_accepted ? ticks(pending.front().retire_at) : kNever, std::memory_order_relaxed);
  if (layers.empty()) return reported;
  return std::make_shared<const LampStateSnapshot>(reported->merged(layers));
}

void RuleConfigReader::rebuild_states_locked(bool reported_change) {
  std::shared_ptr<const LampStateSnapshot> states = layered_locked();
  std::unique_lock<std::shared_mutex> lock(cache_lock);
  current_states.swap(states);
  if (reported_change) updated = true;
  lock.unlock();
}

void RuleConfigReader::retire_expired() {
  const int64_t due = next_retirement.load(std::memory_order_relaxed);
  if (due == kNever) return;
  const Clock::time_point now = Clock::now();
  if (ticks(now) < due) return;
  std::lock_guard<std::mutex> publications(publications_lock);
  retire_expired_locked(now);
  rebuild_states_locked(false);
}

void RuleConfigReader::publishing(std::shared_ptr<const qx7::LampLuminousStates> states) {
  Publication publication;
  publication.states = std::move(states);
  std::lock_guard<std::mutex> publications(publications_lock);
  pending.push_back(std::move(publication));
}

void RuleConfigReader::published(bool accepted) {
  std::lock_guard<std::mutex> publications(publications_lock);
  // Still pending unless a report carried it while the call ran (then that
  // report is the base already).
  if (pending.empty() || pending.back().accepted) return;
  if (!accepted) {
    pending.pop_back();
    return;
  }
  Publication& p = pending.back();
  p.accepted = true;
  p.retire_at = Clock::now() + timing().unreported_publication_hold;
  // The newest layer: the current states are the report and every older
  // accepted publication already. (Only holders of publications_lock
  // change current_states: it can be read here without cache_lock.)
  std::shared_ptr<const LampStateSnapshot> states =
      std::make_shared<const LampStateSnapshot>(current_states->merged(*p.states));
  if (pending.size() == 1) next_retirement.store(ticks(p.retire_at), std::memory_order_relaxed);
  std::unique_lock<std::shared_mutex> lock(cache_lock);
  current_states.swap(states);
  lock.unlock();
}

void RuleConfigReader::on_subscribed() {
  // The first subscription follows the constructor's fetch.
  if (is_resubscription()) fetch(timing().rule_refetch_deadline);
}

void RuleConfigReader::on_notification(const qx7::Notification& notification) {
  if (notification.topic() == qx7::NOTIFY_CONFIG_UPDATE) {
    log_message(LOG_INFO, "RuleConfigReader: NOTIFY_CONFIG_UPDATE");
    if (notification.sub_type() != qx7::LUMINOUS_RULE_UPDATE) return;
    log_message(LOG_INFO, "RuleConfigReader: RULE_CONFIG_UPDATE");
    // Another payload case, or none, reads as an empty rule map. The copy
    // is made before the lock.
    replace_rules(std::make_shared<const RuleSnapshot>(notification.luminous_rule_map()));
  } else if (notification.topic() == qx7::NOTIFY_LAMP_LUMINOUS_STATE && notification.sub_type() == qx7::ALL_STATES) {
    log_message(LOG_INFO, "RuleConfigReader: NOTIFY_LAMP_LUMINOUS_STATE");
    auto report = std::make_shared<const LampStateSnapshot>(notification.lamp_luminous_states());
    std::lock_guard<std::mutex> publications(publications_lock);
    take_report_locked(std::move(report));
    rebuild_states_locked(true);
  }
}

RuleConfigReader::View RuleConfigReader::view() {
  retire_expired();
  std::shared_lock<std::shared_mutex> lock(cache_lock);
  return View{rule_map, current_states};
}

Result<qx7::LampLuminousStates> RuleConfigReader::get_luminous_states() {
  retire_expired();
  std::shared_lock<std::shared_mutex> lock(cache_lock);
  return Result<qx7::LampLuminousStates>::ok_with(current_states->message());
}

Result<qx7::LuminousRuleMap> RuleConfigReader::get_luminous_rules() const {
  std::shared_lock<std::shared_mutex> lock(cache_lock);
  return Result<qx7::LuminousRuleMap>::ok_with(rule_map->map);
}

Result<qx7::LuminousRuleList> RuleConfigReader::get_luminous_rule(uint32_t key) const {
  std::shared_lock<std::shared_mutex> lock(cache_lock);
  auto it = rule_map->map.bound_rules().find(key);
  if (it == rule_map->map.bound_rules().end()) {
    return Result<qx7::LuminousRuleList>::error(NOT_FOUND,
                                                "RuleConfigReader: get_luminous_rule: not found " + std::to_string(key));
  }
  return Result<qx7::LuminousRuleList>::ok_with(it->second);
}

Result<qx7::LuminousRuleMap> RuleConfigReader::apply_configs() {
  Result<qx7::LuminousRuleMap> result;
  {
    std::unique_lock<std::shared_mutex> lock(cache_lock);
    if (updated) {
      log_message(LOG_INFO, "RuleConfigReader: apply_configs");
      result.set_value(rule_map->map);
      updated = false;
    } else {
      result.set_error(NO_UPDATE, "No config update");
    }
  }
  log_message(LOG_INFO, "RuleConfigReader: end apply_configs");
  return result;
}
