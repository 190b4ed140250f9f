/*
 * Builds the protobuf fixtures for the benchmark installation: rule maps, the lamp states that go
 * with them, the input sets that drive them and the probe lamp's patterns. Both rule maps start
 * with the probe list and then add one bound list for each key from 2 up to the count. The
 * matching state builders walk the same key range, so a rule map and its state map must be built
 * with the same count. In rule_map each lamp's state repeats its rule's state_of value. In
 * off_rule_map the states are 0, the value a false off rule sends.
 */
#include "bench_installation.h"

namespace bench {

namespace {

// Inputs 2..5 keep these values; every other rule tests them.
constexpr uint32_t kFixed[][2] = {{2, 1}, {3, 1}, {4, 0}, {5, 0}};

// Fills one operand's input condition in place; negate defaults to false, and every caller here
// leaves it at that.
void set_test(qx7::InputRule* rule, uint32_t input, uint32_t expected, bool negate = false) {
  rule->mutable_input_condition()->set_input_id(input);
  rule->mutable_input_condition()->set_expected_state(expected);
  rule->set_negate(negate);
}

// Gives each non-probe lamp a state in 1..4, never the off state 0: key 2 gives 3, key 4 gives 1,
// key 5 gives 2.
uint32_t state_of(uint32_t key) { return 1 + key % 4; }

// Probe lamp: on while input 1 and input 2 are on; its rule is the off rule.
void add_probe_list(qx7::LuminousRuleMap& map) {
  // operator[] creates the list when absent, so a second call on one map would append another rule
  // to the same list.
  qx7::LuminousRuleList& probe = (*map.mutable_bound_rules())[kProbeLamp];
  probe.set_off_rule_id(1);
  qx7::LuminousRule* rule = probe.add_rules();
  rule->set_rule_id(1);
  rule->set_lamp_id(kProbeLamp);
  rule->set_luminous_state(kProbeOn);
  rule->set_rule_enabled(true);
  rule->mutable_condition()->set_logical_operator(1);
  qx7::CompositeRule* both = rule->mutable_condition()->add_composite_rules();
  set_test(both->mutable_left_operand(), kProbeInput, 1);
  set_test(both->mutable_right_operand(), 2, 1);
  both->set_logical_operator(3);
}

// Bound list `key`: one rule for lamp `key`, which is also its off rule;
// the caller gives it its condition.
qx7::LuminousRule* add_lamp_list(qx7::LuminousRuleMap& map, uint32_t key) {
  qx7::LuminousRuleList& list = (*map.mutable_bound_rules())[key];
  list.set_off_rule_id(key);
  qx7::LuminousRule* r = list.add_rules();
  r->set_rule_id(key);
  r->set_lamp_id(key);
  // lamp_states writes this same value for the key, so the rule's result matches what the lamp
  // already shows.
  r->set_luminous_state(state_of(key));
  r->set_rule_enabled(true);
  return r;
}

}  // namespace

qx7::LuminousRuleMap rule_map(unsigned rules) {
  qx7::LuminousRuleMap map;
  add_probe_list(map);
  // The others: (2 and 3) or not (4 or 5), both true under the fixed inputs.
  for (uint32_t key = kProbeLamp + 1; key <= rules; ++key) {
    // With rules 1 this body never runs and the map holds the probe list alone; rules 1000 adds
    // lists 2 through 1000.
    qx7::InputRuleList* condition = add_lamp_list(map, key)->mutable_condition();
    condition->set_logical_operator(4);
    qx7::CompositeRule* a = condition->add_composite_rules();
    set_test(a->mutable_left_operand(), 2, 1);
    set_test(a->mutable_right_operand(), 3, 1);
    a->set_logical_operator(3);
    qx7::CompositeRule* b = condition->add_composite_rules();
    set_test(b->mutable_left_operand(), 4, 1);
    set_test(b->mutable_right_operand(), 5, 1);
    b->set_logical_operator(6);
  }
  return map;
}

qx7::LampLuminousStates lamp_states(unsigned rules, uint32_t probe_state) {
  qx7::LampLuminousStates states;
  auto& map = *states.mutable_states();
  map[kProbeLamp] = probe_state;
  // Walks the same keys as rule_map's loop, so both must get the same count.
  for (uint32_t key = kProbeLamp + 1; key <= rules; ++key) map[key] = state_of(key);
  return states;
}

qx7::InputStateList inputs(bool probe_on) {
  qx7::InputStateList list;
  auto& map = *list.mutable_states();
  map[kProbeInput] = probe_on ? 1 : 0;
  // The fixed pairs are input id and state, and input 1 is not among them, so they never overwrite
  // the probe input set above.
  for (const auto& fixed : kFixed) map[fixed[0]] = fixed[1];
  return list;
}

qx7::LuminousRuleMap off_rule_map(unsigned lamps) {
  qx7::LuminousRuleMap map;
  add_probe_list(map);
  // Input 4 is 1: false, input 4 is 0.
  for (uint32_t key = kProbeLamp + 1; key <= lamps; ++key) {
    // Only the left operand is set, and fixed input 4 is 0, so this test for state 1 is false for
    // every such lamp.
    set_test(add_lamp_list(map, key)->mutable_condition()->add_composite_rules()->mutable_left_operand(), 4, 1);
  }
  return map;
}

qx7::LampLuminousStates off_lamp_states(unsigned lamps, uint32_t probe_state) {
  qx7::LampLuminousStates states;
  auto& map = *states.mutable_states();
  map[kProbeLamp] = probe_state;
  // 0 is what a false off rule sends, so these lamps are already off.
  for (uint32_t key = kProbeLamp + 1; key <= lamps; ++key) map[key] = 0;
  return states;
}

qx7::SetStateRequest publication(unsigned lamps, bool probe_on) {
  qx7::SetStateRequest request;
  *request.mutable_lamp_luminous_states() = off_lamp_states(lamps, probe_on ? kProbeOn : kProbeOff);
  return request;
}

qx7::LuminousPatternList patterns() {
  qx7::LuminousPatternList list;
  auto& map = *list.mutable_patterns();
  // Keys are the probe lamp's state values, so each state it can take has a pattern.
  qx7::SimpleLuminousPattern* off = map[kProbeOff].mutable_simple();
  off->set_mode(0);
  qx7::SimpleLuminousPattern* on = map[kProbeOn].mutable_simple();
  on->mutable_color()->set_green(255);
  on->set_mode(1);
  return list;
}

}  // namespace bench
