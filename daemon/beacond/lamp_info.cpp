/*
 * Builds the statehub LampInfo for one registered lamp by copying its LampRecord, normalising the
 * connection type and reducing the parent field to a flag.
 */
#include "lamp_info.h"

uint32_t clamp_connection_type(uint32_t connection_type) {
  return connection_type == 1 || connection_type == 2 ? connection_type : 0;
}

qx7::LampInfo make_lamp_info(uint32_t detect_id, const LampRecord& record, bool needs_update) {
  qx7::LampInfo info;
  info.set_mac(record.mac());
  info.set_firmware_version(record.firmware_version());
  info.set_detect_id(detect_id);
  info.set_lamp_id(record.lamp_id());
  info.set_connection_type(clamp_connection_type(record.connection_type()));
  info.set_parent(record.parent() != 0);
  info.set_needs_update(needs_update);
  return info;
}
