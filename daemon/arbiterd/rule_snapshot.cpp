#include "rule_snapshot.h"

#include <algorithm>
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

LampStateSnapshot::LampStateSnapshot(const qx7::LampLuminousStates& states)
    : entries(states.states().begin(), states.states().end()) {
  std::sort(entries.begin(), entries.end());
}

LampStateSnapshot LampStateSnapshot::merged(const qx7::LampLuminousStates& published) const {
  LampStateSnapshot out(*this);
  for (const auto& [lamp, state] : published.states()) {
    auto at = std::lower_bound(out.entries.begin(), out.entries.end(), std::make_pair(lamp, uint32_t{0}));
    if (at != out.entries.end() && at->first == lamp) {
      at->second = state;
    } else {
      out.entries.insert(at, {lamp, state});
    }
  }
  return out;
}

const uint32_t* LampStateSnapshot::find(uint32_t lamp_id) const {
  auto at = std::lower_bound(entries.begin(), entries.end(), std::make_pair(lamp_id, uint32_t{0}));
  return at != entries.end() && at->first == lamp_id ? &at->second : nullptr;
}

qx7::LampLuminousStates LampStateSnapshot::message() const {
  qx7::LampLuminousStates states;
  auto& map = *states.mutable_states();
  for (const auto& [lamp, state] : entries) map[lamp] = state;
  return states;
}
