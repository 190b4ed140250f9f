// Immutable snapshots of what the rule cache holds, in the form the
// evaluation reads: the bound rule lists, and the lamps' luminous states.
// Each is built once per change and never changed after; an evaluation that
// holds one walks arrays in order, without allocating and without chasing
// one small message per field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "qx7/v1/qx7.pb.h"

// The bound rule lists: the map as statehub sent it (what the cache's
// getters copy) and the same rules laid out flat.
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

// The lamps' luminous states: (lamp id, state) pairs in an open-addressing
// table, one allocation however many lamps there are. An evaluation looks
// up one lamp per holding rule; a lookup is one or two probes, where a
// sorted array took a dozen unpredictable ones at a thousand lamps.
class LampStateSnapshot {
 public:
  LampStateSnapshot() = default;
  explicit LampStateSnapshot(const qx7::LampLuminousStates& states);

  // A new snapshot: this one with `published` entered (replacing or adding).
  LampStateSnapshot merged(const qx7::LampLuminousStates& published) const;
  // The same with each of `layers` entered in turn, later ones winning.
  LampStateSnapshot merged(const std::vector<const qx7::LampLuminousStates*>& layers) const;
  // The lamp's state, or null when the snapshot does not hold the lamp.
  const uint32_t* find(uint32_t lamp_id) const;
  size_t size() const { return count; }
  qx7::LampLuminousStates message() const;

 private:
  struct Slot {
    uint32_t lamp = 0;
    uint32_t state = 0;
    bool used = false;
  };
  // An empty table with room for `lamps` at most half full.
  explicit LampStateSnapshot(size_t lamps);
  size_t home(uint32_t lamp_id) const;
  // The lamp's slot, or the free slot where it would go.
  Slot& slot_of(uint32_t lamp_id);
  // Enters the lamp, doubling the table when a new lamp would fill it past
  // half: the table grows with the distinct lamps, not with the entries.
  void put(uint32_t lamp_id, uint32_t state);

  std::vector<Slot> slots;  // a power of two long, or empty
  size_t count = 0;
  unsigned shift = 32;
};
