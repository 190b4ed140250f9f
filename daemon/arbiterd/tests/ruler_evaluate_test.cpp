// The three evaluators as tables over schema messages, and the lamp-state
// snapshot they compare with.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rule_snapshot.h"
#include "ruler.h"

namespace {

// Input 1 is in state 1; input 2 is missing from every set.
qx7::InputStateList inputs() {
  qx7::InputStateList list;
  (*list.mutable_states())[1] = 1;
  (*list.mutable_states())[4294967295u] = 4294967295u;
  return list;
}

qx7::InputRule input_rule(uint32_t input_id, uint32_t expected, bool negate = false) {
  qx7::InputRule rule;
  rule.mutable_input_condition()->set_input_id(input_id);
  rule.mutable_input_condition()->set_expected_state(expected);
  rule.set_negate(negate);
  return rule;
}

// An operand with a known value against inputs().
qx7::InputRule operand(bool value) { return input_rule(1, value ? 1 : 2); }

qx7::CompositeRule composite(bool left, std::optional<bool> right, uint32_t op) {
  qx7::CompositeRule rule;
  *rule.mutable_left_operand() = operand(left);
  if (right) *rule.mutable_right_operand() = operand(*right);
  rule.set_logical_operator(op);
  return rule;
}

// A composite rule that fails: both operands and an invalid operator.
qx7::CompositeRule invalid_composite(uint32_t op) { return composite(true, true, op); }

// Expected outcome: a value, or an error message with INVALID_STATE.
struct Outcome {
  std::optional<bool> value;
  std::string error;
};
Outcome yields(bool v) { return {v, ""}; }
Outcome fails(std::string message) { return {std::nullopt, std::move(message)}; }

void expect_outcome(const Result<bool>& r, const Outcome& want, const std::string& what) {
  SCOPED_TRACE(what);
  if (want.value) {
    ASSERT_EQ(r.code, SUCCESS) << r.message;
    EXPECT_EQ(r.message, "Success");
    ASSERT_TRUE(r.value.has_value());
    EXPECT_EQ(*r.value, *want.value);
  } else {
    EXPECT_EQ(r.code, INVALID_STATE);
    EXPECT_EQ(r.message, want.error);
    EXPECT_FALSE(r.value.has_value());
  }
}

TEST(EvaluateInputRule, MatchesOnlyAPresentInputInItsExpectedState) {
  struct Case {
    const char* what;
    qx7::InputRule rule;
    bool want;
  };
  const std::vector<Case> cases = {
      {"present, expected state", input_rule(1, 1), true},
      {"present, other state", input_rule(1, 0), false},
      {"present, expected state, negated", input_rule(1, 1, true), false},
      {"present, other state, negated", input_rule(1, 7, true), true},
      {"missing input never matches, not even state 0", input_rule(2, 0), false},
      {"missing input, negated", input_rule(2, 0, true), true},
      {"largest input id and state", input_rule(4294967295u, 4294967295u), true},
      {"absent condition reads as input 0 state 0 (missing)", qx7::InputRule(), false},
  };
  for (const Case& c : cases) {
    expect_outcome(Ruler::evaluate_input_rule(c.rule, inputs()), yields(c.want), c.what);
  }
}

TEST(EvaluateCompositeRule, OperatorTableOverEveryOperandPair) {
  // Values for (L, R) = FF, FT, TF, TT.
  struct Row {
    uint32_t op;
    bool want[4];
  };
  const std::vector<Row> rows = {
      {3, {false, false, false, true}}, {4, {false, true, true, true}},  {5, {true, true, true, false}},
      {6, {true, false, false, false}}, {7, {false, true, true, false}}, {8, {true, false, false, true}},
  };
  for (const Row& row : rows) {
    for (int pair = 0; pair < 4; ++pair) {
      const bool left = pair & 2;
      const bool right = pair & 1;
      expect_outcome(Ruler::evaluate_composite_rule(composite(left, right, row.op), inputs()), yields(row.want[pair]),
                     "op " + std::to_string(row.op) + " pair " + std::to_string(pair));
    }
  }
}

TEST(EvaluateCompositeRule, InvalidOperatorsFailOnlyWithARightOperand) {
  for (uint32_t op : {0u, 1u, 2u, 9u, 99u, 4294967295u}) {
    const std::string name = "op " + std::to_string(op);
    expect_outcome(Ruler::evaluate_composite_rule(composite(true, true, op), inputs()),
                   fails("invalid logical operator in composite rule. " + std::to_string(op)), name);
    // Without a right operand the operator is never looked at.
    expect_outcome(Ruler::evaluate_composite_rule(composite(true, std::nullopt, op), inputs()), yields(true), name);
    expect_outcome(Ruler::evaluate_composite_rule(composite(false, std::nullopt, op), inputs()), yields(false), name);
  }
  expect_outcome(Ruler::evaluate_composite_rule(invalid_composite(4294967295u), inputs()),
                 fails("invalid logical operator in composite rule. 4294967295"), "unsigned decimal");
}

TEST(EvaluateCompositeRule, NegatedAndMissingOperands) {
  qx7::CompositeRule rule;
  *rule.mutable_left_operand() = input_rule(2, 1, true);   // missing, negated: true
  *rule.mutable_right_operand() = input_rule(2, 1);        // missing: false
  rule.set_logical_operator(3);
  expect_outcome(Ruler::evaluate_composite_rule(rule, inputs()), yields(false), "and");
  rule.set_logical_operator(7);
  expect_outcome(Ruler::evaluate_composite_rule(rule, inputs()), yields(true), "exactly one");
  // A right operand that is present but empty still counts as present.
  rule.mutable_right_operand()->Clear();
  rule.set_logical_operator(0);
  expect_outcome(Ruler::evaluate_composite_rule(rule, inputs()),
                 fails("invalid logical operator in composite rule. 0"), "empty right operand");
}

qx7::InputRuleList rule_list(uint32_t op, const std::vector<bool>& items) {
  qx7::InputRuleList list;
  list.set_logical_operator(op);
  for (bool item : items) *list.add_composite_rules() = composite(item, std::nullopt, 0);
  return list;
}

TEST(EvaluateRuleList, OperatorTable) {
  struct Case {
    uint32_t op;
    std::vector<bool> items;
    Outcome want;
  };
  const bool T = true, F = false;
  const std::vector<Case> cases = {
      // 0 and 1: the first item; an empty list has none and is false.
      {0, {F, T}, yields(false)},
      {0, {T, F}, yields(true)},
      {1, {T, F, F}, yields(true)},
      {1, {F}, yields(false)},
      {0, {}, yields(false)},
      {1, {}, yields(false)},
      // 3 every, 4 any, 5 not every, 6 none.
      {3, {T, T, T}, yields(true)},
      {3, {T, F, T}, yields(false)},
      {3, {}, yields(true)},
      {4, {F, F, T}, yields(true)},
      {4, {F, F}, yields(false)},
      {4, {}, yields(false)},
      {5, {T, T}, yields(false)},
      {5, {T, F}, yields(true)},
      {5, {}, yields(false)},
      {6, {F, F}, yields(true)},
      {6, {F, T}, yields(false)},
      {6, {}, yields(true)},
      // 7 even and 8 odd number of true items; the reverse of the
      // composite rule's 7 and 8 on two items.
      {7, {T, T}, yields(true)},
      {7, {T, F}, yields(false)},
      {7, {T, T, T}, yields(false)},
      {7, {}, yields(true)},
      {8, {T, T}, yields(false)},
      {8, {F, T, F}, yields(true)},
      {8, {}, yields(false)},
      // Invalid operators, also on empty lists: an empty list has a value
      // only under an operator that gives it one.
      {2, {T}, fails("invalid logical operator in rule list. 2")},
      {2, {}, fails("invalid logical operator in rule list. 2")},
      {9, {T, T}, fails("invalid logical operator in rule list. 9")},
      {4294967295u, {}, fails("invalid logical operator in rule list. 4294967295")},
  };
  for (const Case& c : cases) {
    std::string name = "op " + std::to_string(c.op) + " items";
    for (bool item : c.items) name += item ? " T" : " F";
    expect_outcome(Ruler::evaluate_rule_list(rule_list(c.op, c.items), inputs()), c.want, name);
  }
}

TEST(EvaluateRuleList, AnInvalidItemAnywhereFailsTheList) {
  // Under 0 only the first item counts, yet a later invalid item fails.
  qx7::InputRuleList list = rule_list(0, {true, false});
  *list.add_composite_rules() = invalid_composite(2);
  expect_outcome(Ruler::evaluate_rule_list(list, inputs()), fails("invalid logical operator in composite rule. 2"),
                 "invalid last item");

  // The first failing item wins, also over an invalid list operator.
  qx7::InputRuleList two_bad = rule_list(99, {false});
  *two_bad.add_composite_rules() = invalid_composite(9);
  *two_bad.add_composite_rules() = invalid_composite(1);
  expect_outcome(Ruler::evaluate_rule_list(two_bad, inputs()), fails("invalid logical operator in composite rule. 9"),
                 "first of two invalid items");
}

TEST(EvaluateRuleList, AbsentConditionIsAnEmptyListUnderZero) {
  qx7::LuminousRule rule;
  ASSERT_FALSE(rule.has_condition());
  expect_outcome(Ruler::evaluate_rule_list(rule.condition(), inputs()), yields(false), "no condition");
  expect_outcome(Ruler::evaluate_rule_list(qx7::InputRuleList(), qx7::InputStateList()), yields(false),
                 "no inputs either");
}

// A publication enters lamps before, between and after the ones held, and
// replaces one: every lamp is found with its state afterwards, lamps never
// held are not, and the snapshot it was made from is unchanged.
TEST(LampStateSnapshot, MergedFindsEveryLampAndLeavesItsBaseAlone) {
  qx7::LampLuminousStates held;
  for (auto [lamp, state] : {std::pair<uint32_t, uint32_t>{30, 3}, {10, 5}, {20, 0}}) {
    (*held.mutable_states())[lamp] = state;
  }
  qx7::LampLuminousStates published;
  for (auto [lamp, state] : {std::pair<uint32_t, uint32_t>{40, 0}, {5, 1}, {20, 2}, {25, 4}, {4294967295u, 7}}) {
    (*published.mutable_states())[lamp] = state;
  }
  const LampStateSnapshot base(held);
  const LampStateSnapshot merged = base.merged(published);

  const std::vector<std::pair<uint32_t, std::optional<uint32_t>>> expected = {
      {5, 1}, {10, 5}, {20, 2}, {25, 4}, {30, 3}, {40, 0}, {4294967295u, 7}, {0, std::nullopt}, {15, std::nullopt}};
  for (const auto& [lamp, state] : expected) {
    const uint32_t* found = merged.find(lamp);
    EXPECT_EQ(found ? std::optional<uint32_t>(*found) : std::nullopt, state) << "lamp " << lamp;
  }
  EXPECT_EQ(merged.size(), 7u);
  EXPECT_EQ(base.size(), 3u);
  ASSERT_NE(base.find(20), nullptr);
  EXPECT_EQ(*base.find(20), 0u);
  EXPECT_EQ(base.find(5), nullptr);
}

// Many lamps whose ids share their low bits (or run in a row, or sit at the
// ends of the range), held and then merged: each is found with its own
// state, and ids in between are not.
TEST(LampStateSnapshot, ManyLampsAreEachFound) {
  const std::vector<std::pair<const char*, std::function<uint32_t(uint32_t)>>> layouts = {
      {"in a row", [](uint32_t i) { return i + 1; }},
      {"low bits shared", [](uint32_t i) { return (i + 1) << 12; }},
      {"from the top", [](uint32_t i) { return 4294967295u - 2 * i; }},
  };
  for (const auto& [name, id] : layouts) {
    SCOPED_TRACE(name);
    qx7::LampLuminousStates held;
    qx7::LampLuminousStates published;
    for (uint32_t i = 0; i < 1000; ++i) (*held.mutable_states())[id(i)] = i % 7;
    for (uint32_t i = 500; i < 1500; ++i) (*published.mutable_states())[id(i)] = 100 + i % 7;
    const LampStateSnapshot base(held);
    const LampStateSnapshot merged = base.merged(published);
    EXPECT_EQ(base.size(), 1000u);
    EXPECT_EQ(merged.size(), 1500u);
    EXPECT_EQ(merged.message().states_size(), 1500);
    for (uint32_t i = 0; i < 1500; ++i) {
      const uint32_t* in_base = base.find(id(i));
      const uint32_t* in_merged = merged.find(id(i));
      ASSERT_EQ(in_base != nullptr, i < 1000) << "lamp " << id(i);
      if (in_base) {
        ASSERT_EQ(*in_base, i % 7);
      }
      ASSERT_NE(in_merged, nullptr) << "lamp " << id(i);
      ASSERT_EQ(*in_merged, i < 500 ? i % 7 : 100 + i % 7) << "lamp " << id(i);
    }
    EXPECT_EQ(merged.find(id(1500)), nullptr);
  }
  EXPECT_EQ(LampStateSnapshot().find(1), nullptr);
}

}  // namespace
