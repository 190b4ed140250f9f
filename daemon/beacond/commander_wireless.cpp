// Wireless children: wireless lamps have no connection of their own and are
// reached through the parent lamps. Every connected parent gets the states of
// all 16 wireless lamps of the configured range together, in one frame 29;
// frames to successive parents are spaced by a fixed pause.
#include <array>
#include <optional>
#include <thread>

#include "commander.h"
#include "commander_util.h"
#include "connection.h"
#include "daemon_log.h"
#include "device_element_linker.h"
#include "lamp_payloads.h"
#include "timing.h"
#include "wire_protocol.h"

// Builds one wireless-child payload from slot_pattern, which is asked for the pattern of each lamp
// id in the configured range, then sends that same payload to every live parent. The call returns
// success even when single sends fail; those are only logged.
Result<> Commander::send_uhf_child_frame(const UhfSlotPattern& slot_pattern) {
  if (!config_reader) return no_config_reader();
  Result<qx7::WirelessLampIdRange> range = config_reader->get_wireless_lamp_id_range();
  if (!range.ok()) return without_value(range);
  const uint32_t range_type = range.value->type();
  uint8_t base = 0;
  // The range type gives the lamp id of slot 0; a type that lamp_id_range_base rejects stops the
  // call before anything is sent.
  if (!lamp_id_range_base(range_type, base)) {
    return Result<>::error(INVALID_ARGUMENT, "Invalid wireless id range.");
  }

  // The optional copies keep each pattern alive while slots points into them, until the payload is
  // built; a slot without a pattern stays null.
  std::array<std::optional<qx7::SimpleLuminousPattern>, kUhfSlotCount> patterns;
  const qx7::SimpleLuminousPattern* slots[kUhfSlotCount] = {};
  for (unsigned i = 0; i < kUhfSlotCount; ++i) {
    // Slot i stands for lamp id base + i, so if base were b, slot 3 would ask for lamp b + 3.
    patterns[i] = slot_pattern(base + i);
    if (patterns[i]) slots[i] = &*patterns[i];
  }
  uint8_t payload[kUpdateUhfChildPayloadSize];
  build_update_uhf_child_payload(payload, range_type, slots);

  Result<std::vector<std::weak_ptr<Connection>>> parents = registry().get_parent_connections();
  if (!parents.ok()) {
    return Result<>::error(parents.code, "Error getting parent connection: " + parents.message);
  }
  for (const std::weak_ptr<Connection>& handle : *parents.value) {
    std::shared_ptr<Connection> parent = handle.lock();
    if (!parent) continue;
    Result<> sent = parent->send_command(kFrameUpdateUhfChild, payload, sizeof payload);
    if (!sent.ok()) log_message(LOG_ERR, "send UpdateUhfChild: %s", sent.message.c_str());
    // The strong reference is dropped before the pause, so the connection is not kept alive while
    // this thread sleeps.
    parent.reset();
    // The pause follows every parent, including the last one.
    std::this_thread::sleep_for(timing().uhf_child_pause);
  }
  return Result<>();
}

Result<> Commander::update_uhf_children(const qx7::LampLuminousStates& states) {
  // Lamps in the range that have no entry in states get a null slot.
  return send_uhf_child_frame([&](uint32_t lamp_id) -> std::optional<qx7::SimpleLuminousPattern> {
    auto state = states.states().find(lamp_id);
    if (state == states.states().end()) return std::nullopt;
    Result<qx7::LuminousPattern> pattern = config_reader->get_luminous_pattern(state->second);
    if (!pattern.ok()) {
      log_message(LOG_ERR, "Error getting luminous pattern: %s", pattern.message.c_str());
      return std::nullopt;
    }
    // Wireless lamps get the simple form only, never raw pattern bytes.
    return pattern.value->simple();
  });
}

Result<> Commander::update_uhf_child(uint32_t lamp_id, const qx7::LuminousPattern& pattern) {
  // Every slot other than the chosen lamp's gets the off pattern, so the other lamps of the range
  // are switched off.
  const qx7::LuminousPattern off = off_pattern();
  return send_uhf_child_frame([&](uint32_t slot_lamp_id) -> std::optional<qx7::SimpleLuminousPattern> {
    return slot_lamp_id == lamp_id ? pattern.simple() : off.simple();
  });
}

Result<> Commander::update_uhf_child_all(const qx7::LuminousPattern& pattern) {
  // All slots get the same simple pattern.
  return send_uhf_child_frame(
      [&](uint32_t) -> std::optional<qx7::SimpleLuminousPattern> { return pattern.simple(); });
}
