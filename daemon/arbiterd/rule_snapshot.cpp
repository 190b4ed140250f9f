/*
 * Builds both snapshot kinds from protobuf messages. RuleSnapshot flattens the rule map in one
 * pass into three arrays, with each list pointing at its span of rules and each rule at its span
 * of items. LampStateSnapshot is a linear-probing hash table whose length is a power of two and
 * which is kept at most half full. put() grows it by rebuilding into a larger table, and merged()
 * copies the table and then puts each layer's entries in order.
 */
#include "rule_snapshot.h"

#include <utility>

RuleSnapshot::Test RuleSnapshot::test_of(const qx7::InputRule& rule) {
  const qx7::InputCondition& condition = rule.input_condition();
  return Test{condition.input_id(), condition.expected_state(), rule.negate()};
}

RuleSnapshot::Item RuleSnapshot::item_of(const qx7::CompositeRule& rule) {
  Item item;
  item.left = test_of(rule.left_operand());
  item.has_right = rule.has_right_operand();
  if (item.has_right) item.right = test_of(rule.right_operand());
  item.logical_operator = rule.logical_operator();
  return item;
}

RuleSnapshot::RuleSnapshot(qx7::LuminousRuleMap rules) : map(std::move(rules)) {
  lists.reserve(static_cast<size_t>(map.bound_rules_size()));
  for (const auto& [key, list] : map.bound_rules()) {
    // The parameter `rules` shadows the member and has been moved from, so the member needs
    // `this->`. Each offset is the array size before the pushes, e.g. lists of 2 and 3 rules start
    // at 0 and 2.
    lists.push_back(List{key, list.off_rule_id(), static_cast<uint32_t>(this->rules.size()),
                         static_cast<uint32_t>(list.rules_size())});
    for (const qx7::LuminousRule& rule : list.rules()) {
      const qx7::InputRuleList& condition = rule.condition();
      this->rules.push_back(Rule{rule.rule_id(), rule.lamp_id(), rule.luminous_state(), condition.logical_operator(),
                                 static_cast<uint32_t>(items.size()),
                                 static_cast<uint32_t>(condition.composite_rules_size()), rule.rule_enabled()});
      for (const qx7::CompositeRule& item : condition.composite_rules()) items.push_back(item_of(item));
    }
  }
}

LampStateSnapshot::LampStateSnapshot(size_t lamps) {
  // The smallest power of two that is at least 8 and at least twice the lamps: 5 lamps give 16
  // slots.
  size_t size = 8;
  while (size < 2 * lamps) size *= 2;
  slots.resize(size);
  // shift ends as 32 minus log2(size): 16 slots give 28, so home() keeps the product's top four
  // bits, an index below 16.
  shift = 32;
  for (size_t s = size; s > 1; s /= 2) --shift;
}

LampStateSnapshot::LampStateSnapshot(const qx7::LampLuminousStates& states)
    : LampStateSnapshot(static_cast<size_t>(states.states_size())) {
  for (const auto& [lamp, state] : states.states()) put(lamp, state);
}

size_t LampStateSnapshot::home(uint32_t lamp_id) const {
  // Fibonacci hashing: the high bits of the product spread ids that share
  // their low bits.
  return static_cast<size_t>((lamp_id * 2654435769u) >> shift);
}

LampStateSnapshot::Slot& LampStateSnapshot::slot_of(uint32_t lamp_id) {
  const size_t mask = slots.size() - 1;
  // This ends because the table is never more than half full, so a free slot is always reached.
  for (size_t at = home(lamp_id);; at = (at + 1) & mask) {
    Slot& slot = slots[at];
    if (!slot.used || slot.lamp == lamp_id) return slot;
  }
}

void LampStateSnapshot::put(uint32_t lamp_id, uint32_t state) {
  if (!slots.empty()) {
    Slot& slot = slot_of(lamp_id);
    if (slot.used) {
      slot.state = state;
      return;
    }
    // Keeps the table at most half full: 8 slots take a fourth lamp, and the fifth makes it grow.
    if (2 * (count + 1) <= slots.size()) {
      slot = Slot{lamp_id, state, true};
      ++count;
      return;
    }
  }
  // This is also the path for an empty, default-built table. The new table is sized for count + 1,
  // so the re-entries go straight into slot_of without checks.
  LampStateSnapshot bigger(count + 1);
  for (const Slot& old : slots) {
    if (old.used) bigger.slot_of(old.lamp) = old;
  }
  bigger.slot_of(lamp_id) = Slot{lamp_id, state, true};
  bigger.count = count + 1;
  *this = std::move(bigger);
}

LampStateSnapshot LampStateSnapshot::merged(const qx7::LampLuminousStates& published) const {
  return merged(std::vector<const qx7::LampLuminousStates*>{&published});
}

// The layers mostly name lamps this table holds already (a publication
// after a publication of the same lamps): start from a copy of it and let
// the new lamps alone make it grow.
LampStateSnapshot LampStateSnapshot::merged(const std::vector<const qx7::LampLuminousStates*>& layers) const {
  LampStateSnapshot out(*this);
  for (const qx7::LampLuminousStates* layer : layers) {
    for (const auto& [lamp, state] : layer->states()) out.put(lamp, state);
  }
  return out;
}

const uint32_t* LampStateSnapshot::find(uint32_t lamp_id) const {
  if (slots.empty()) return nullptr;
  const size_t mask = slots.size() - 1;
  for (size_t at = home(lamp_id);; at = (at + 1) & mask) {
    const Slot& slot = slots[at];
    // No entry is ever removed, so a free slot ends the lamp's probe run.
    if (!slot.used) return nullptr;
    if (slot.lamp == lamp_id) return &slot.state;
  }
}

qx7::LampLuminousStates LampStateSnapshot::message() const {
  qx7::LampLuminousStates states;
  auto& map = *states.mutable_states();
  for (const Slot& slot : slots) {
    // Entries go into the map in slot order, not in insertion order.
    if (slot.used) map[slot.lamp] = slot.state;
  }
  return states;
}
