// beacond's copy of the installation configuration that statehub owns: the
// lamp configurations, the luminous patterns, the rule map and the wireless
// and Ethernet lamp-id ranges. All five are fetched at construction and kept
// current from NOTIFY_CONFIG_UPDATE notifications; each item is only ever
// replaced whole. Getters hand out copies taken under a shared lock.
//
// The reader thread is the only writer after construction. Notifications
// sent while no stream was open never arrive, so every re-subscription
// (not the first, which follows the constructor's fetch) fetches the five
// items again, each call with a deadline since it runs on the reader thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "qx7/v1/qx7.pb.h"
#include "qx7_rpc_event_reader.h"
#include "result.h"

// The pattern of a luminous state in a pattern list; NOT_FOUND "No pattern
// found" when the list has none.
Result<qx7::LuminousPattern> find_luminous_pattern(const qx7::LuminousPatternList& patterns,
                                                   uint32_t luminous_state);

class CmdConfigReader : public QX7RpcEventReader {
 public:
  // Fetches the five items without deadline; does not start the reader.
  CmdConfigReader(std::shared_ptr<grpc::ChannelInterface> channel, std::vector<uint32_t> topics);
  ~CmdConfigReader() override;

  Result<qx7::LampConfig> get_lamp_config(uint32_t lamp_id) const;
  Result<std::vector<qx7::LampConfig>> get_lamp_configs() const;
  Result<std::vector<qx7::LampConfig>> get_lamp_configs_by_selector(uint32_t selector) const;
  Result<qx7::LuminousPattern> get_luminous_pattern(uint32_t luminous_state) const;
  Result<qx7::WirelessLampIdRange> get_wireless_lamp_id_range() const;
  Result<qx7::EthernetLampIdRange> get_ethernet_lamp_id_range() const;
  Result<qx7::LuminousRuleMap> get_luminous_rules() const;
  Result<std::vector<uint32_t>> get_bound_rule_ids() const;
  // The configured lamp ids when the lamp configurations changed since the
  // last call; NO_UPDATE otherwise.
  Result<std::vector<uint32_t>> apply_configs();

  // The statehub channel the cache reads from (the lamp connections use it).
  std::shared_ptr<grpc::ChannelInterface> get_channel() const { return channel; }

 protected:
  void on_notification(const qx7::Notification& notification) override;
  void on_subscribed() override;

 private:
  // The five calls in their fixed order; each one that succeeds replaces
  // its item, a failed one leaves the item as it is.
  void fetch_all(std::optional<std::chrono::milliseconds> deadline);
  // Copies of the configurations `wanted` accepts, in the map's order.
  Result<std::vector<qx7::LampConfig>> configs_where(
      const std::function<bool(const qx7::LampConfig&)>& wanted) const;

  qx7::LampConfigList lamp_configs;
  qx7::LuminousPatternList luminous_patterns;
  qx7::LuminousRuleMap rule_map;
  qx7::WirelessLampIdRange wireless_range;
  qx7::EthernetLampIdRange ethernet_range;
  bool updated = true;
  mutable std::shared_mutex cache_lock;  // guards the six fields above
};
