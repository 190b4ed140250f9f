// The statehub view of a registered lamp.
#pragma once

#include <cstdint>

#include "qx7/v1/qx7.pb.h"
#include "wire_protocol.h"

// 1 and 2 are the known connection types; anything else reports as 0.
uint32_t clamp_connection_type(uint32_t connection_type);

// The full LampInfo of a registration, from its record; touches nothing shared.
qx7::LampInfo make_lamp_info(uint32_t detect_id, const LampRecord& record, bool needs_update);
