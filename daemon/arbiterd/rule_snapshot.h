// One immutable snapshot of the installation's bound rule lists: the map as
// statehub sent it (what the cache's getters copy) and the same rules laid
// out flat for the evaluation. A walk over many rules then reads three
// arrays in order instead of chasing one small message per field, and
// allocates nothing. Built once per rule update, never changed after.
#pragma once

#include <cstdint>
#include <vector>

#include "qx7/v1/qx7.pb.h"

struct RuleSnapshot {
  // One input test (an InputRule).
  struct Test {
    uint32_t input_id = 0;
    uint32_t expected_state = 0;
    bool negate = false;
  };
  // A composite rule: one or two tests and their operator.
  struct Item {
    Test left;
    Test right;
    bool has_right = false;
    uint32_t logical_operator = 0;
  };
  // A luminous rule; its condition's items are items[first_item, +item_count).
  struct Rule {
    uint32_t rule_id = 0;
    uint32_t lamp_id = 0;
    uint32_t luminous_state = 0;
    uint32_t logical_operator = 0;  // of the condition
    uint32_t first_item = 0;
    uint32_t item_count = 0;
    bool enabled = false;
  };
  // A bound list; its rules are rules[first_rule, +rule_count), in order.
  struct List {
    uint32_t key = 0;
    uint32_t off_rule_id = 0;
    uint32_t first_rule = 0;
    uint32_t rule_count = 0;
  };

  explicit RuleSnapshot(qx7::LuminousRuleMap rules);

  static Test test_of(const qx7::InputRule& rule);
  static Item item_of(const qx7::CompositeRule& rule);

  const qx7::LuminousRuleMap map;
  // The lists in the map's own order.
  std::vector<List> lists;
  std::vector<Rule> rules;
  std::vector<Item> items;
};
