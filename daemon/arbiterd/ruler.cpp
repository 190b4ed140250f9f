#include "ruler.h"

#include <string>
#include <utility>

#include "daemon_log.h"
#include "rule_config_reader.h"
#include "rule_luminous_state_writer.h"
#include "rule_snapshot.h"

namespace {

using StateMap = google::protobuf::Map<uint32_t, uint32_t>;

struct Counters {
  unsigned updated = 0;
  unsigned off = 0;
  unsigned unchanged = 0;
};

// A level's value, or the invalid operator that failed it. Evaluation runs
// on these; a Result (and its message) is made only at the surface, so a
// walk over many rules builds no text.
struct Value {
  enum class Fault : uint8_t { none, composite, list };
  bool value = false;
  Fault fault = Fault::none;
  uint32_t bad_operator = 0;
};

Result<bool> as_result(const Value& v) {
  switch (v.fault) {
    case Value::Fault::none: return Result<bool>::ok_with(v.value);
    case Value::Fault::composite:
      return Result<bool>::error(INVALID_STATE,
                                 "invalid logical operator in composite rule. " + std::to_string(v.bad_operator));
    case Value::Fault::list:
      return Result<bool>::error(INVALID_STATE,
                                 "invalid logical operator in rule list. " + std::to_string(v.bad_operator));
  }
  return Result<bool>::error(INTERNAL, "rule evaluation");
}

bool test_value(const RuleSnapshot::Test& test, const StateMap& inputs) {
  auto it = inputs.find(test.input_id);
  const bool match = it != inputs.end() && it->second == test.expected_state;
  return match != test.negate;
}

Value item_value(const RuleSnapshot::Item& item, const StateMap& inputs) {
  const bool l = test_value(item.left, inputs);
  if (!item.has_right) return Value{l};
  const bool r = test_value(item.right, inputs);
  switch (item.logical_operator) {
    case 3: return Value{l && r};
    case 4: return Value{l || r};
    case 5: return Value{!(l && r)};
    case 6: return Value{!(l || r)};
    case 7: return Value{l != r};
    case 8: return Value{l == r};
    default: return Value{false, Value::Fault::composite, item.logical_operator};
  }
}

// A rule list of `items` items combined by `logical_operator`; `item(i)`
// gives the value of item i.
template <typename ItemValue>
Value rule_list_value(int items, uint32_t logical_operator, ItemValue&& item) {
  // Every item is evaluated, even when the first ones decide: an invalid
  // item anywhere fails the list.
  int true_items = 0;
  bool first = false;
  for (int i = 0; i < items; ++i) {
    const Value v = item(i);
    if (v.fault != Value::Fault::none) return v;
    if (i == 0) first = v.value;
    if (v.value) ++true_items;
  }

  // An empty list has no first item (false under 0 and 1); the others
  // follow from counting no true item. An invalid operator fails even an
  // empty list, as it fails any other.
  switch (logical_operator) {
    case 0:
    case 1: return Value{items > 0 && first};
    case 3: return Value{true_items == items};
    case 4: return Value{true_items > 0};
    case 5: return Value{true_items != items};
    case 6: return Value{true_items == 0};
    case 7: return Value{true_items % 2 == 0};
    case 8: return Value{true_items % 2 == 1};
    default: return Value{false, Value::Fault::list, logical_operator};
  }
}

bool lamp_has_state(const LampStateSnapshot& current, uint32_t lamp_id, uint32_t state) {
  const uint32_t* found = current.find(lamp_id);
  return found != nullptr && *found == state;
}

// Walks one bound list up to its first true enabled rule. Each list writes
// only its own key in `out`. A fault ends the walk with that value.
Value walk_rule_list(const RuleSnapshot& rules, const RuleSnapshot::List& list, const StateMap& inputs,
                     const LampStateSnapshot& current, StateMap& out, Counters& counters) {
  // What this list's off rule counted, so that a later true rule can take
  // it back.
  Counters by_off_rule;
  for (uint32_t r = list.first_rule; r < list.first_rule + list.rule_count; ++r) {
    const RuleSnapshot::Rule& rule = rules.rules[r];
    if (!rule.enabled) continue;
    const RuleSnapshot::Item* items = rules.items.data() + rule.first_item;
    const Value holds = rule_list_value(static_cast<int>(rule.item_count), rule.logical_operator,
                                        [&](int i) { return item_value(items[i], inputs); });
    if (holds.fault != Value::Fault::none) return holds;
    if (holds.value) {
      log_message(LOG_DEBUG, "update lamp state: %u, %u", rule.lamp_id, rule.luminous_state);
      if (lamp_has_state(current, rule.lamp_id, rule.luminous_state)) {
        // The lamp already shows what its rule asks for. A false off rule
        // earlier in this list may have put 0 here: sending it would turn a
        // lamp off whose rule holds, and the next input would turn it on.
        if (by_off_rule.off + by_off_rule.unchanged > 0) out.erase(list.key);
        counters.off -= by_off_rule.off;
        counters.unchanged -= by_off_rule.unchanged;
        ++counters.unchanged;
      } else {
        log_message(LOG_DEBUG, "execute update");
        ++counters.updated;
        out[list.key] = rule.luminous_state;
      }
      return Value{};
    }
    if (rule.rule_id == list.off_rule_id) {
      log_message(LOG_DEBUG, "off lamp: %u", rule.lamp_id);
      if (lamp_has_state(current, rule.lamp_id, 0)) {
        ++counters.unchanged;
        ++by_off_rule.unchanged;
      } else {
        ++counters.off;
        ++by_off_rule.off;
      }
      out[list.key] = 0;
    }
  }
  return Value{};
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

  // One consistent view of rules and lamp states, kept alive by this call
  // however the cache changes meanwhile; no copy, no lock while walking.
  const RuleConfigReader::View view = config_reader->view();

  qx7::LampLuminousStates output;
  Counters counters;
  for (const RuleSnapshot::List& list : view.rules->lists) {
    const Value walked =
        walk_rule_list(*view.rules, list, inputs.states(), *view.states, *output.mutable_states(), counters);
    if (walked.fault != Value::Fault::none) {
      Result<bool> failed = as_result(walked);
      return Result<>::error(failed.code, failed.message);
    }
  }
  log_message(LOG_INFO, "Ruler: luminous rules: updated %u, off %u, unchanged %u", counters.updated, counters.off,
              counters.unchanged);

  if (output.states().empty()) return {};
  // One message serves the call and the cache's pending publication: the
  // states move into the request (no entry is copied) and the cache holds
  // them through it.
  auto request = std::make_shared<qx7::SetStateRequest>();
  request->mutable_lamp_luminous_states()->Swap(&output);
  config_reader->publishing(
      std::shared_ptr<const qx7::LampLuminousStates>(request, &request->lamp_luminous_states()));
  Result<> written = writer->send(*request);
  config_reader->published(written.ok());
  return written;
}

Result<bool> Ruler::evaluate_input_rule(const qx7::InputRule& rule, const qx7::InputStateList& inputs) {
  return Result<bool>::ok_with(test_value(RuleSnapshot::test_of(rule), inputs.states()));
}

Result<bool> Ruler::evaluate_composite_rule(const qx7::CompositeRule& rule, const qx7::InputStateList& inputs) {
  return as_result(item_value(RuleSnapshot::item_of(rule), inputs.states()));
}

Result<bool> Ruler::evaluate_rule_list(const qx7::InputRuleList& list, const qx7::InputStateList& inputs) {
  return as_result(rule_list_value(list.composite_rules_size(), list.logical_operator(), [&](int i) {
    return item_value(RuleSnapshot::item_of(list.composite_rules(i)), inputs.states());
  }));
}
