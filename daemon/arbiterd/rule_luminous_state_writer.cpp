/*
 * Publishes lamp luminous states to statehub: write() copies the states into a SetStateRequest and
 * hands it to send(), which makes one SetLuminousStates call through call_statehub and turns the
 * status and reply into a Result.
 */
#include "rule_luminous_state_writer.h"

#include "statehub_calls.h"

Ruler::RuleLuminousStateWriter::RuleLuminousStateWriter(std::shared_ptr<grpc::ChannelInterface> channel)
    : QX7RpcWriter(std::move(channel)) {}

Ruler::RuleLuminousStateWriter::~RuleLuminousStateWriter() = default;

Result<> Ruler::RuleLuminousStateWriter::write(const qx7::LampLuminousStates& states) {
  qx7::SetStateRequest request;
  *request.mutable_lamp_luminous_states() = states;
  return send(request);
}

Result<> Ruler::RuleLuminousStateWriter::send(const qx7::SetStateRequest& request) {
  qx7::CommonReply reply;
  // A fresh context with no deadline set.
  grpc::ClientContext context;
  grpc::Status status = call_statehub("SetLuminousStates", context,
                                      [&] { return stub->SetLuminousStates(&context, request, &reply); });
  return rpc_outcome(status, reply);
}
