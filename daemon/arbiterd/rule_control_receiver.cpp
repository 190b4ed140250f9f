#include "rule_control_receiver.h"

#include <utility>

#include "daemon_log.h"
#include "ruler.h"
#include "statehub_calls.h"

RuleControlReceiver::RuleControlReceiver(std::shared_ptr<grpc::ChannelInterface> channel,
                                         const std::vector<uint32_t>& topics)
    : QX7RpcEventReader(std::move(channel), topics) {}

RuleControlReceiver::~RuleControlReceiver() { stop(); }

void RuleControlReceiver::on_notification(const qx7::Notification& notification) {
  if (notification.topic() == qx7::NOTIFY_INPUT_STATE) {
    log_message(LOG_INFO, "RuleControlReceiver: NOTIFY_INPUT_STATE");
  } else if (notification.topic() == qx7::CONTROL_RULE) {
    log_message(LOG_INFO, "RuleControlReceiver: CONTROL_RULE");
    if (notification.sub_type() != qx7::TEST_RULE) return;
    log_message(LOG_INFO, "RuleControlReceiver: TEST_RULE");
  } else {
    return;
  }
  // A rule test is evaluated and published exactly like real input states.
  // Another payload case, or none, reads as an empty input-state set.
  Result<> result = SingletonAdapter<Ruler>::instance()->update_luminous_state(notification.input_state_list());
  // A write ended by shutdown has been logged already, and is no failure.
  if (!result.ok() && !ended_by_shutdown(result.code)) {
    log_message(LOG_ERR, "RuleControlReceiver: failed update_luminous_state: %s", result.message.c_str());
  }
}
