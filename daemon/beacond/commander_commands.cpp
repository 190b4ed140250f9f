// Luminous, test, preview and parent commands: which lamps are addressed,
// with which pattern, and what the result is. A pattern with raw bytes goes
// as frame 26 unless the lamp's connection type is 2; everything else as
// frame 28 from its simple part.
#include "commander.h"
#include "commander_util.h"
#include "connection.h"
#include "daemon_log.h"
#include "device_element_linker.h"
#include "lamp_payloads.h"
#include "wire_protocol.h"

namespace {

// Lamp ids of the eight Ethernet ranges.
constexpr uint32_t kLampIdCount = 128;

// Looks the input state up in the configuration's pattern map; a missing key gives NOT_FOUND
// naming that state.
Result<qx7::LuminousPattern> pattern_for_input_state(const qx7::LampConfig& config,
                                                     uint32_t input_state) {
  auto it = config.patterns().find(input_state);
  if (it == config.patterns().end()) {
    return Result<qx7::LuminousPattern>::error(
        NOT_FOUND, "no pattern config for this input state: " + std::to_string(input_state));
  }
  return Result<qx7::LuminousPattern>::ok_with(it->second);
}

}  // namespace

// Each detect id's outcome overwrites `result`, so the caller sees the last one: with ids {4, 7},
// a failure for 4 and a success for 7 give success. An empty id list leaves `result` unchanged.
void Commander::deliver(uint32_t lamp_id, const PatternSource& pattern, Result<>& result) {
  Result<std::vector<uint32_t>> detect_ids = registry().get_detect_ids(lamp_id);
  if (!detect_ids.ok()) {
    result = without_value(detect_ids);
    return;
  }
  for (uint32_t detect_id : *detect_ids.value) result = deliver_to(detect_id, lamp_id, pattern);
}

// The pattern source is called only after the record, the link and a live connection are found, so
// a test's configuration lookup is skipped for disconnected lamps. The frame type follows from the
// pattern and the record's connection type.
Result<> Commander::deliver_to(uint32_t detect_id, uint32_t lamp_id, const PatternSource& pattern) {
  Result<LampRecord> record = registry().get_device(detect_id);
  if (!record.ok()) return without_value(record);
  Result<std::weak_ptr<Connection>> link = registry().get_connection(detect_id);
  if (!link.ok()) return without_value(link);
  // Keeps the connection alive until the send is done.
  std::shared_ptr<Connection> connection = link.value->lock();
  if (!connection) return Result<>::error(NOT_FOUND, "connection is disconnected.");
  Pattern chosen = pattern();
  if (!chosen.ok()) return without_value(chosen);
  const LuminousFrame frame =
      build_luminous_frame(lamp_id, *chosen.value, record.value->connection_type());
  Result<> sent = connection->send_command(frame.type, frame.payload.data(), frame.size);
  if (!sent.ok()) {
    log_message(LOG_ERR, "Error sending command to %u: %s", detect_id, sent.message.c_str());
  }
  return sent;
}

Result<> Commander::send_luminous_command(uint32_t lamp_id, uint32_t luminous_state,
                                          const qx7::LuminousPatternList* patterns) {
  if (!config_reader) return no_config_reader();
  // Resolved once, before delivery, so every detect id gets the same pattern.
  Pattern pattern = patterns != nullptr ? find_luminous_pattern(*patterns, luminous_state)
                                        : config_reader->get_luminous_pattern(luminous_state);
  if (!pattern.ok()) return without_value(pattern);
  Result<> result;
  deliver(lamp_id, [&pattern] { return pattern; }, result);
  return result;
}

Result<> Commander::send_luminous_pattern(uint32_t lamp_id, const qx7::LuminousPattern& pattern) {
  if (!config_reader) return no_config_reader();
  Result<> result;
  deliver(lamp_id, [&pattern] { return Pattern::ok_with(pattern); }, result);
  return result;
}

Result<> Commander::send_luminous_pattern_all(const qx7::LuminousPattern& pattern) {
  if (!config_reader) return no_config_reader();
  // Every id from 0 to 127 is tried; unregistered ids simply fail, and the individual results are
  // dropped, so this returns success.
  for (uint32_t lamp_id = 0; lamp_id < kLampIdCount; ++lamp_id) {
    send_luminous_pattern(lamp_id, pattern);
  }
  return Result<>();
}

// Any error, whether an unknown lamp, a lost connection or a missing pattern, counts as
// unreachable: three entries with one lamp unregistered give sent 2, unreachable 1.
Commander::LuminousTally Commander::send_luminous_states(const qx7::LampLuminousStates& states,
                                                         const char* who,
                                                         const qx7::LuminousPatternList* patterns) {
  LuminousTally tally;
  for (const auto& [lamp_id, luminous_state] : states.states()) {
    log_message(LOG_DEBUG, "%s: lamp %d is luminous %d", who, static_cast<int>(lamp_id),
                static_cast<int>(luminous_state));
    Result<> sent = send_luminous_command(lamp_id, luminous_state, patterns);
    if (sent.ok()) {
      ++tally.sent;
    } else {
      log_message(LOG_DEBUG, "%s: send_luminous_command: %d, %s", who, static_cast<int>(sent.code),
                  sent.message.c_str());
      ++tally.unreachable;
    }
  }
  return tally;
}

// Uses the configuration cache and always succeeds; the tally is only logged.
Result<> Commander::update_luminous_patterns(const qx7::LampLuminousStates& states) {
  const LuminousTally tally = send_luminous_states(states, "Commander");
  log_message(LOG_INFO, "Commander: luminous pattern update: sent %u, unreachable %u", tally.sent,
              tally.unreachable);
  return Result<>();
}

// The configuration is fetched once by lamp id; a missing one fails before any send.
Result<> Commander::test_lamp(uint32_t lamp_id, uint32_t input_state) {
  if (!config_reader) return no_config_reader();
  Result<qx7::LampConfig> config = config_reader->get_lamp_config(lamp_id);
  if (!config.ok()) return without_value(config);
  Result<> result;
  deliver(lamp_id, [&] { return pattern_for_input_state(*config.value, input_state); }, result);
  return result;
}

Result<> Commander::test_lamp_all(uint32_t input_state) {
  if (!config_reader) return no_config_reader();
  Result<std::vector<qx7::LampConfig>> configs = config_reader->get_lamp_configs();
  if (!configs.ok()) return without_value(configs);
  Result<> result;
  // `result` carries over between configurations, so a lamp with no detect ids leaves the previous
  // lamp's outcome.
  for (const qx7::LampConfig& config : *configs.value) {
    // The lamp id the configuration holds, not the key it is stored under.
    deliver(config.lamp_id(), [&] { return pattern_for_input_state(config, input_state); }, result);
  }
  return result;
}

// The results of both the wired and the wireless delivery are ignored.
Result<> Commander::preview_luminous(uint32_t lamp_id, const qx7::LuminousPattern& pattern) {
  send_luminous_pattern(lamp_id, pattern);
  update_uhf_child(lamp_id, pattern);
  return Result<>();
}

Result<> Commander::preview_luminous_all(const qx7::LuminousPattern& pattern) {
  // Only the wired part's result is returned.
  Result<> result = send_luminous_pattern_all(pattern);
  update_uhf_child_all(pattern);
  return result;
}

Result<> Commander::clear_preview() { return send_luminous_pattern_all(off_pattern()); }

// The expired check skips the record lookup for an ended connection; the lock is taken again
// before the send because the connection can end in between.
Result<> Commander::set_parent(uint32_t detect_id, bool parent) {
  Result<std::weak_ptr<Connection>> link = registry().get_connection(detect_id);
  if (!link.ok()) return without_value(link);
  const Result<> disconnected = Result<>::error(NOT_FOUND, "connection is disconnected.");
  if (link.value->expired()) return disconnected;
  Result<LampRecord> record = registry().get_device(detect_id);
  if (!record.ok()) return without_value(record);
  uint8_t payload[kSetParentPayloadSize] = {};
  fill_set_parent_payload(payload, record.value->mac(), parent);
  std::shared_ptr<Connection> connection = link.value->lock();
  if (!connection) return disconnected;
  return connection->send_command(kFrameSetParent, payload, kSetParentPayloadSize);
}
