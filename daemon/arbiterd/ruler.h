// The rule engine: evaluates the bound luminous rules against one set of input
// states and the lamps' current luminous states, and publishes the lamp
// states that change with one SetLuminousStates call.
//
// A rule's condition has three levels: an input rule tests one input, a
// composite rule combines one or two input rules, a rule list combines any
// number of composite rules. Each level yields Result<bool>; an invalid
// operator travels up unchanged and stops the whole evaluation, so nothing
// is published for that input set.
#pragma once

#include <memory>

#include "qx7/v1/qx7.pb.h"
#include "result.h"
#include "singleton_adapter.h"

namespace grpc {
class ChannelInterface;
}

class RuleConfigReader;

class Ruler : public SingletonAdapter<Ruler> {
 public:
  class RuleLuminousStateWriter;

  Ruler();
  virtual ~Ruler();
  Ruler(const Ruler&) = delete;
  Ruler& operator=(const Ruler&) = delete;

  // Creates the writer and the rule cache (which fetches rules and lamp
  // states at once, without deadline) and starts the cache's reader. Always
  // SUCCESS. Called once, before anything calls update_luminous_state.
  Result<> start(std::shared_ptr<grpc::ChannelInterface> channel);

  // Stops and joins the rule cache's reader (shutdown, after the control
  // receiver).
  void stop();

  // Evaluates every enabled bound rule against `inputs` and the cached lamp
  // states and publishes what changes. What a successful call published
  // counts as those lamps' state from then on, laid over statehub's reports
  // until a report carries it: the next input set is compared with it even
  // when statehub has not echoed it yet.
  Result<> update_luminous_state(const qx7::InputStateList& inputs);

  static Result<bool> evaluate_rule_list(const qx7::InputRuleList& list, const qx7::InputStateList& inputs);
  static Result<bool> evaluate_composite_rule(const qx7::CompositeRule& rule, const qx7::InputStateList& inputs);
  static Result<bool> evaluate_input_rule(const qx7::InputRule& rule, const qx7::InputStateList& inputs);

 private:
  std::unique_ptr<RuleLuminousStateWriter> writer;
  std::unique_ptr<RuleConfigReader> config_reader;
};
