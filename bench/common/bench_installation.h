// The installation every benchmark runs against: one probe lamp (lamp id 1)
// whose state follows input 1, and as many further bound rule lists as asked
// for, each with one rule that holds under the fixed inputs and whose lamp
// already shows its state. An input set with input 1 flipped therefore
// changes exactly lamp 1; every other rule is evaluated and left unchanged,
// as most rules of a large installation are at any one change.
#pragma once

#include <cstdint>

#include "qx7/v1/qx7.pb.h"

namespace bench {

inline constexpr uint32_t kProbeLamp = 1;
inline constexpr uint32_t kProbeInput = 1;
// Luminous states of the probe lamp: the rule's state, and the off state.
inline constexpr uint32_t kProbeOn = 1;
inline constexpr uint32_t kProbeOff = 0;

// `rules` bound lists of one rule each (at least 1: the probe lamp's).
qx7::LuminousRuleMap rule_map(unsigned rules);
// The lamp states those rules leave unchanged; the probe lamp at `probe`.
qx7::LampLuminousStates lamp_states(unsigned rules, uint32_t probe_state);
// The fixed inputs, and input 1 on or off.
qx7::InputStateList inputs(bool probe_on);
// Simple patterns (frame 28) for the probe lamp's two states.
qx7::LuminousPatternList patterns();

// An installation where every input set publishes every lamp: the probe
// lamp's list and `lamps` - 1 further lists of one off rule each, false
// under the fixed inputs, whose lamps are off already. A false off rule
// sends 0 whatever the lamp shows, so each of them goes out every time.
qx7::LuminousRuleMap off_rule_map(unsigned lamps);
// Those lamps off, the probe lamp at `probe_state`.
qx7::LampLuminousStates off_lamp_states(unsigned lamps, uint32_t probe_state);
// What arbiterd publishes for the probe lamp flipping to on or off: the
// probe lamp alone (`lamps` 1) or with every other lamp of off_rule_map.
qx7::SetStateRequest publication(unsigned lamps, bool probe_on);

}  // namespace bench
