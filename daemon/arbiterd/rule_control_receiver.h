// Receives the input-state sets (NOTIFY_INPUT_STATE, and rule tests as
// CONTROL_RULE / TEST_RULE) and hands each to the Ruler on its own thread;
// evaluation and publication run here, one notification at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qx7/v1/qx7.pb.h"
#include "qx7_rpc_event_reader.h"

class RuleControlReceiver : public QX7RpcEventReader {
 public:
  RuleControlReceiver(std::shared_ptr<grpc::ChannelInterface> channel, const std::vector<uint32_t>& topics);
  ~RuleControlReceiver() override;

 protected:
  void on_notification(const qx7::Notification& notification) override;
};
