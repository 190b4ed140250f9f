#include "ruler.h"

#include <string>
#include <utility>

#include "daemon_log.h"
#include "rule_config_reader.h"
#include "rule_luminous_state_writer.h"

namespace {

struct Counters {
  unsigned updated = 0;
  unsigned off = 0;
  unsigned unchanged = 0;
};

bool lamp_has_state(const qx7::LampLuminousStates& current, uint32_t lamp_id, uint32_t state) {
  auto it = current.states().find(lamp_id);
  return it != current.states().end() && it->second == state;
}

// Walks one bound list up to its first true enabled rule. Each list writes
// only its own `key` in `output`.
Result<> walk_rule_list(uint32_t key, const qx7::LuminousRuleList& list, const qx7::InputStateList& inputs,
                        const qx7::LampLuminousStates& current, qx7::LampLuminousStates& output,
                        Counters& counters) {
  // What this list's off rule counted, so that a later true rule can take
  // it back.
  Counters by_off_rule;
  auto& out = *output.mutable_states();
  for (const auto& rule : list.rules()) {
    if (!rule.rule_enabled()) continue;
    Result<bool> holds = Ruler::evaluate_rule_list(rule.condition(), inputs);
    if (!holds.ok()) return Result<>::error(holds.code, holds.message);
    if (*holds.value) {
      log_message(LOG_DEBUG, "update lamp state: %u, %u", rule.lamp_id(), rule.luminous_state());
      if (lamp_has_state(current, rule.lamp_id(), rule.luminous_state())) {
        // The lamp already shows what its rule asks for. A false off rule
        // earlier in this list may have put 0 here: sending it would turn a
        // lamp off whose rule holds, and the next input would turn it on.
        out.erase(key);
        counters.off -= by_off_rule.off;
        counters.unchanged -= by_off_rule.unchanged;
        ++counters.unchanged;
      } else {
        log_message(LOG_DEBUG, "execute update");
        ++counters.updated;
        out[key] = rule.luminous_state();
      }
      return {};
    }
    if (rule.rule_id() == list.off_rule_id()) {
      log_message(LOG_DEBUG, "off lamp: %u", rule.lamp_id());
      if (lamp_has_state(current, rule.lamp_id(), 0)) {
        ++counters.unchanged;
        ++by_off_rule.unchanged;
      } else {
        ++counters.off;
        ++by_off_rule.off;
      }
      out[key] = 0;
    }
  }
  return {};
}

}  // namespace

Ruler::Ruler() = default;

// The rule cache goes before the writer (its destructor stops its reader);
// each holds its own channel handle.
Ruler::~Ruler() = default;

Result<> Ruler::start(std::shared_ptr<grpc::ChannelInterface> channel) {
  writer = std::make_unique<RuleLuminousStateWriter>(channel);
  config_reader = std::make_unique<RuleConfigReader>(
      std::move(channel), std::vector<uint32_t>{qx7::NOTIFY_CONFIG_UPDATE, qx7::NOTIFY_LAMP_LUMINOUS_STATE});
  config_reader->start();
  return {};
}

void Ruler::stop() {
  if (config_reader) config_reader->stop();
}

Result<> Ruler::update_luminous_state(const qx7::InputStateList& inputs) {
  if (!config_reader || !writer) return Result<>::error(FAILURE, "Ruler: not started");

  Result<qx7::LampLuminousStates> current = config_reader->get_luminous_states();
  if (!current.ok()) return Result<>::error(current.code, current.message);
  Result<qx7::LuminousRuleMap> rules = config_reader->get_luminous_rules();
  if (!rules.ok()) return Result<>::error(rules.code, rules.message);

  qx7::LampLuminousStates output;
  Counters counters;
  for (const auto& [key, list] : rules.value->bound_rules()) {
    Result<> walked = walk_rule_list(key, list, inputs, *current.value, output, counters);
    if (!walked.ok()) return walked;
  }
  log_message(LOG_INFO, "Ruler: luminous rules: updated %u, off %u, unchanged %u", counters.updated, counters.off,
              counters.unchanged);

  if (output.states().empty()) return {};
  Result<> written = writer->write(output);
  if (written.ok()) config_reader->merge_published(output);
  return written;
}

Result<bool> Ruler::evaluate_input_rule(const qx7::InputRule& rule, const qx7::InputStateList& inputs) {
  const qx7::InputCondition& condition = rule.input_condition();
  auto it = inputs.states().find(condition.input_id());
  bool match = it != inputs.states().end() && it->second == condition.expected_state();
  return Result<bool>::ok_with(match != rule.negate());
}

Result<bool> Ruler::evaluate_composite_rule(const qx7::CompositeRule& rule, const qx7::InputStateList& inputs) {
  Result<bool> left = evaluate_input_rule(rule.left_operand(), inputs);
  if (!left.ok() || !rule.has_right_operand()) return left;
  Result<bool> right = evaluate_input_rule(rule.right_operand(), inputs);
  if (!right.ok()) return right;

  const bool l = *left.value;
  const bool r = *right.value;
  switch (rule.logical_operator()) {
    case 3: return Result<bool>::ok_with(l && r);
    case 4: return Result<bool>::ok_with(l || r);
    case 5: return Result<bool>::ok_with(!(l && r));
    case 6: return Result<bool>::ok_with(!(l || r));
    case 7: return Result<bool>::ok_with(l != r);
    case 8: return Result<bool>::ok_with(l == r);
    default:
      return Result<bool>::error(INVALID_STATE, "invalid logical operator in composite rule. " +
                                                    std::to_string(rule.logical_operator()));
  }
}

Result<bool> Ruler::evaluate_rule_list(const qx7::InputRuleList& list, const qx7::InputStateList& inputs) {
  // Every item is evaluated, even when the first ones decide: an invalid
  // item anywhere fails the list.
  const int items = list.composite_rules_size();
  int true_items = 0;
  bool first = false;
  for (int i = 0; i < items; ++i) {
    Result<bool> value = evaluate_composite_rule(list.composite_rules(i), inputs);
    if (!value.ok()) return value;
    if (i == 0) first = *value.value;
    if (*value.value) ++true_items;
  }

  // An empty list has no first item (false under 0 and 1); the others
  // follow from counting no true item. An invalid operator fails even an
  // empty list, as it fails any other.
  switch (list.logical_operator()) {
    case 0:
    case 1: return Result<bool>::ok_with(items > 0 && first);
    case 3: return Result<bool>::ok_with(true_items == items);
    case 4: return Result<bool>::ok_with(true_items > 0);
    case 5: return Result<bool>::ok_with(true_items != items);
    case 6: return Result<bool>::ok_with(true_items == 0);
    case 7: return Result<bool>::ok_with(true_items % 2 == 0);
    case 8: return Result<bool>::ok_with(true_items % 2 == 1);
    default:
      return Result<bool>::error(INVALID_STATE,
                                 "invalid logical operator in rule list. " + std::to_string(list.logical_operator()));
  }
}
