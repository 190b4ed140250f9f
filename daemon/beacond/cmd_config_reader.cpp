/*
 * Keeps beacond's cache of the statehub configuration. fetch_all pulls every item through
 * ConfigurationService calls. on_notification replaces single items as NOTIFY_CONFIG_UPDATE
 * messages arrive. The getters copy items out while holding cache_lock shared, and every writer
 * holds it exclusively, so a reader sees an item either before or after a replacement, never
 * part-way. The updated flag ties lamp-configuration writes to apply_configs: both the fetch and
 * the LAMP_CONFIG_UPDATE notification set it, and apply_configs clears it, so each change is
 * reported once.
 */
#include "cmd_config_reader.h"

#include <grpcpp/grpcpp.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "daemon_log.h"
#include "qx7/v1/qx7.grpc.pb.h"
#include "statehub_calls.h"
#include "timing.h"

namespace {

using Stub = qx7::ConfigurationService::Stub;
using Reply = qx7::ConfigurationReply;
using FetchCall = grpc::Status (Stub::*)(grpc::ClientContext*, const qx7::EmptyRequest&, Reply*);

// One NOT_FOUND message shared by the lamp-config, bound-rule and apply_configs lookups, so
// callers cannot tell these cases apart by text.
const char* const kNoConfig = "No config found";

template <typename T>
Result<T> not_found(const char* message) {
  return Result<T>::error(NOT_FOUND, message);
}

}  // namespace

// A keyed lookup in the list's patterns map; a state with no entry gives NOT_FOUND, never a
// default pattern.
Result<qx7::LuminousPattern> find_luminous_pattern(const qx7::LuminousPatternList& patterns,
                                                   uint32_t luminous_state) {
  auto it = patterns.patterns().find(luminous_state);
  if (it == patterns.patterns().end()) {
    return Result<qx7::LuminousPattern>::error(NOT_FOUND, "No pattern found");
  }
  return Result<qx7::LuminousPattern>::ok_with(it->second);
}

CmdConfigReader::CmdConfigReader(std::shared_ptr<grpc::ChannelInterface> channel,
                                 std::vector<uint32_t> topics)
    : QX7RpcEventReader(std::move(channel), std::move(topics)) {
  // nullopt leaves each of the five calls without a deadline, unlike the re-fetch that
  // on_subscribed runs later.
  fetch_all(std::nullopt);
}

// The reader thread touches the cache: stop it before the members go.
CmdConfigReader::~CmdConfigReader() { stop(); }

// One loop drives five RPCs that share a signature: each table row pairs a stub method with a
// store step. The statehub reply is checked before store runs, so a failed call never touches the
// cache.
void CmdConfigReader::fetch_all(std::optional<std::chrono::milliseconds> deadline) {
  // Each entry stores its item under the exclusive lock and returns what the
  // OK line adds after "OK".
  struct Fetch {
    const char* name;
    // Called through ->* on the one stub below, so adding an item means adding a row, not a new
    // call site.
    FetchCall call;
    // The returned text follows "OK" in the log line; for example, twelve lamp configurations give
    // ", 12".
    std::function<std::string(const Reply&)> store;
  };
  using Lock = std::unique_lock<std::shared_mutex>;
  const Fetch fetches[] = {
      {"GetLampsConfig", &Stub::GetLampsConfig,
       [this](const Reply& r) {
         Lock lock(cache_lock);
         lamp_configs = r.lamp_config_list();
         // A successful fetch marks the lamp list changed even when it matches the cached one, so
         // apply_configs reports it after every re-fetch.
         updated = true;
         return ", " + std::to_string(lamp_configs.configs_size());
       }},
      {"GetLuminousPatterns", &Stub::GetLuminousPatterns,
       [this](const Reply& r) {
         Lock lock(cache_lock);
         luminous_patterns = r.luminous_pattern_list();
         return ", " + std::to_string(luminous_patterns.patterns_size());
       }},
      {"GetWirelessLampIdRange", &Stub::GetWirelessLampIdRange,
       [this](const Reply& r) {
         Lock lock(cache_lock);
         wireless_range = r.wireless_lamp_id_range();
         return std::string();
       }},
      {"GetEthernetLampIdRange", &Stub::GetEthernetLampIdRange,
       [this](const Reply& r) {
         Lock lock(cache_lock);
         ethernet_range = r.ethernet_lamp_id_range();
         // The range type is logged as its numeric enum value.
         return ", type=" + std::to_string(ethernet_range.type());
       }},
      {"GetAllRules", &Stub::GetAllRules,
       [this](const Reply& r) {
         Lock lock(cache_lock);
         rule_map = r.luminous_rule_map();
         return std::string();
       }},
  };

  // channel is the base reader's member; one stub serves all five calls.
  std::unique_ptr<Stub> stub = qx7::ConfigurationService::NewStub(channel);
  for (const Fetch& fetch : fetches) {
    grpc::ClientContext context;
    // The deadline runs from the start of each call, so one pass can take up to five times its
    // length.
    if (deadline) context.set_deadline(std::chrono::system_clock::now() + *deadline);
    Reply reply;
    grpc::Status status = call_statehub(fetch.name, context, [&] {
      return (stub.get()->*fetch.call)(&context, qx7::EmptyRequest(), &reply);
    });
    // A failed call leaves the reply at its defaults (code 0, no payload),
    // which must not pass for an empty item.
    if (!status.ok() || reply.code() != 0) {
      log_message(LOG_INFO, "CmdConfigReader: Init %s: NG", fetch.name);
      // A failure skips only this item; the remaining fetches still run, and the failed item keeps
      // its previous value.
      continue;
    }
    // Another payload case, or none, stores the empty message.
    const std::string detail = fetch.store(reply);
    log_message(LOG_INFO, "CmdConfigReader: Init %s: OK%s", fetch.name, detail.c_str());
  }
}

void CmdConfigReader::on_subscribed() {
  // The first subscription follows the constructor's fetch.
  if (is_resubscription()) fetch_all(timing().config_refetch_deadline);
}

void CmdConfigReader::on_notification(const qx7::Notification& notification) {
  // Only configuration updates are handled here; other topics on the stream are ignored.
  if (notification.topic() != qx7::NOTIFY_CONFIG_UPDATE) return;
  log_message(LOG_INFO, "CmdConfigReader: NOTIFY_CONFIG_UPDATE");

  // The accessors of another payload case, or of none, give the empty
  // message of the expected type.
  auto replace = [this](auto& item, const auto& value) {
    std::unique_lock<std::shared_mutex> lock(cache_lock);
    item = value;
  };
  switch (notification.sub_type()) {
    case qx7::LAMP_CONFIG_UPDATE: {
      log_message(LOG_INFO, "CmdConfigReader: LAMP_CONFIG_UPDATE");
      // Written inline rather than through replace, because updated must change under the same
      // lock, so apply_configs never sees the new list without the flag.
      std::unique_lock<std::shared_mutex> lock(cache_lock);
      lamp_configs = notification.lamp_config_list();
      updated = true;
      break;
    }
    case qx7::LUMINOUS_PATTERN_UPDATE:
      log_message(LOG_INFO, "CmdConfigReader: LUMINOUS_PATTERN_UPDATE");
      replace(luminous_patterns, notification.luminous_pattern_list());
      break;
    case qx7::LUMINOUS_RULE_UPDATE:
      log_message(LOG_INFO, "CmdConfigReader: LUMINOUS_RULE_UPDATE");
      replace(rule_map, notification.luminous_rule_map());
      break;
    case qx7::WIRELESS_LAMP_ID_RANGE_UPDATE:
      log_message(LOG_INFO, "CmdConfigReader: WIRELESS_LAMP_ID_RANGE_UPDATE");
      replace(wireless_range, notification.wireless_lamp_id_range());
      break;
    case qx7::ETHERNET_LAMP_ID_RANGE_UPDATE:
      log_message(LOG_INFO, "CmdConfigReader: ETHERNET_LAMP_ID_RANGE_UPDATE, type=%d",
                  static_cast<int>(notification.ethernet_lamp_id_range().type()));
      replace(ethernet_range, notification.ethernet_lamp_id_range());
      break;
    // Unknown sub-types change nothing.
    default:
      break;
  }
}

// The config is copied under the shared lock, and the logging runs after the lock is released, so
// log output does not hold writers back.
Result<qx7::LampConfig> CmdConfigReader::get_lamp_config(uint32_t lamp_id) const {
  qx7::LampConfig config;
  {
    std::shared_lock<std::shared_mutex> lock(cache_lock);
    auto it = lamp_configs.configs().find(lamp_id);
    if (it == lamp_configs.configs().end()) return not_found<qx7::LampConfig>(kNoConfig);
    config = it->second;
  }
  // Whether the pattern of input state 3 carries raw bytes.
  auto pattern = config.patterns().find(3);
  // A missing entry for that state logs "not_has_data", the same as an entry without data.
  const bool has_data = pattern != config.patterns().end() && pattern->second.has_data();
  log_message(LOG_INFO, "CmdConfigReader: get_lamp_config: %d, %s", static_cast<int>(lamp_id),
              has_data ? "has_data" : "not_has_data");
  return Result<qx7::LampConfig>::ok_with(std::move(config));
}

// wanted runs while the shared lock is held, so it must not call anything that takes cache_lock.
Result<std::vector<qx7::LampConfig>> CmdConfigReader::configs_where(
    const std::function<bool(const qx7::LampConfig&)>& wanted) const {
  std::vector<qx7::LampConfig> configs;
  {
    std::shared_lock<std::shared_mutex> lock(cache_lock);
    for (const auto& [id, config] : lamp_configs.configs()) {
      if (wanted(config)) configs.push_back(config);
    }
  }
  // An empty match gives NOT_FOUND, so an OK result always carries at least one config.
  if (configs.empty()) return not_found<std::vector<qx7::LampConfig>>(kNoConfig);
  return Result<std::vector<qx7::LampConfig>>::ok_with(std::move(configs));
}

Result<std::vector<qx7::LampConfig>> CmdConfigReader::get_lamp_configs() const {
  return configs_where([](const qx7::LampConfig&) { return true; });
}

Result<std::vector<qx7::LampConfig>> CmdConfigReader::get_lamp_configs_by_selector(
    uint32_t selector) const {
  // Selector 2, for example, keeps only the configurations whose selector field is 2.
  return configs_where([selector](const qx7::LampConfig& c) { return c.selector() == selector; });
}

Result<qx7::LuminousPattern> CmdConfigReader::get_luminous_pattern(uint32_t luminous_state) const {
  std::shared_lock<std::shared_mutex> lock(cache_lock);
  return find_luminous_pattern(luminous_patterns, luminous_state);
}

// These return OK even if no fetch ever succeeded; the caller then gets the default-constructed
// range.
Result<qx7::WirelessLampIdRange> CmdConfigReader::get_wireless_lamp_id_range() const {
  std::shared_lock<std::shared_mutex> lock(cache_lock);
  return Result<qx7::WirelessLampIdRange>::ok_with(wireless_range);
}

Result<qx7::EthernetLampIdRange> CmdConfigReader::get_ethernet_lamp_id_range() const {
  std::shared_lock<std::shared_mutex> lock(cache_lock);
  return Result<qx7::EthernetLampIdRange>::ok_with(ethernet_range);
}

Result<qx7::LuminousRuleMap> CmdConfigReader::get_luminous_rules() const {
  std::shared_lock<std::shared_mutex> lock(cache_lock);
  return Result<qx7::LuminousRuleMap>::ok_with(rule_map);
}

// The ids are the keys of the rule map's bound_rules, in the map's iteration order.
Result<std::vector<uint32_t>> CmdConfigReader::get_bound_rule_ids() const {
  std::vector<uint32_t> ids;
  {
    std::shared_lock<std::shared_mutex> lock(cache_lock);
    for (const auto& [id, rules] : rule_map.bound_rules()) ids.push_back(id);
  }
  if (ids.empty()) return not_found<std::vector<uint32_t>>(kNoConfig);
  return Result<std::vector<uint32_t>>::ok_with(std::move(ids));
}

// The lock is exclusive because the flag is cleared. Trace: after construction with three lamps,
// the first call returns their three ids, and the second gives NO_UPDATE until a fetch or
// LAMP_CONFIG_UPDATE sets the flag again.
Result<std::vector<uint32_t>> CmdConfigReader::apply_configs() {
  Result<std::vector<uint32_t>> result;
  {
    std::unique_lock<std::shared_mutex> lock(cache_lock);
    if (!updated) {
      result.set_error(NO_UPDATE, "No config update");
    } else {
      log_message(LOG_INFO, "CmdConfigReader: apply_configs");
      std::vector<uint32_t> ids;
      for (const auto& [id, config] : lamp_configs.configs()) ids.push_back(id);
      // Cleared even when the list is empty, so an empty configuration reports NOT_FOUND once and
      // NO_UPDATE afterwards.
      updated = false;
      if (ids.empty()) {
        result.set_error(NOT_FOUND, kNoConfig);
      } else {
        result.set_value(std::move(ids));
      }
    }
  }
  // Logged on all three paths, after the lock is released.
  log_message(LOG_INFO, "CmdConfigReader: end apply_configs");
  return result;
}
