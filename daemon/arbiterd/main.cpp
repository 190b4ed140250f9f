// arbiterd: the rule engine. The frame connects to statehub; then the Ruler
// (whose rule cache fetches rules and lamp states first) and only after it
// the control receiver that feeds it input states.
#include <grpcpp/channel.h>

#include <memory>
#include <vector>

#include "daemon_frame.h"
#include "qx7/v1/qx7.pb.h"
#include "rule_control_receiver.h"
#include "ruler.h"

namespace {

std::unique_ptr<RuleControlReceiver> control_receiver;

int start(const std::shared_ptr<grpc::Channel>& channel) {
  Ruler* ruler = SingletonAdapter<Ruler>::instance();
  ruler->start(channel);
  control_receiver = std::make_unique<RuleControlReceiver>(
      channel, std::vector<uint32_t>{qx7::CONTROL_RULE, qx7::NOTIFY_INPUT_STATE});
  control_receiver->start();
  return 0;
}

// A SetLuminousStates that statehub never answers holds the receiver's
// thread only until the shutdown's grace time ends (statehub_calls.h).
void stop() {
  if (control_receiver) control_receiver->stop();
  control_receiver.reset();
  // Nothing later depends on it, but no thread should outlive the frame.
  SingletonAdapter<Ruler>::instance()->stop();
}

}  // namespace

int main(int argc, char** argv) { return run_daemon("arbiterd", argc, argv, DaemonSteps{start, stop}); }
