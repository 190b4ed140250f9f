#include "rule_luminous_state_writer.h"

#include <algorithm>

// gRPC's own text for a call cancelled while it runs, so a write cancelled
// before it started reads alike.
static constexpr const char* kCancelledMessage = "CANCELLED";

Ruler::RuleLuminousStateWriter::RuleLuminousStateWriter(std::shared_ptr<grpc::ChannelInterface> channel)
    : QX7RpcWriter(std::move(channel)) {}

Ruler::RuleLuminousStateWriter::~RuleLuminousStateWriter() = default;

Result<> Ruler::RuleLuminousStateWriter::write(const qx7::LampLuminousStates& states) {
  qx7::SetStateRequest request;
  *request.mutable_lamp_luminous_states() = states;
  qx7::CommonReply reply;
  grpc::ClientContext context;
  {
    // Checked and registered under one lock: a cancel either sees this call
    // or this call sees the cancel.
    std::lock_guard<std::mutex> lock(mutex);
    if (cancelled) return Result<>::error(CANCELLED, kCancelledMessage);
    in_flight.push_back(&context);
  }
  grpc::Status status = stub->SetLuminousStates(&context, request, &reply);
  {
    std::lock_guard<std::mutex> lock(mutex);
    in_flight.erase(std::find(in_flight.begin(), in_flight.end(), &context));
  }
  return rpc_outcome(status, reply);
}

void Ruler::RuleLuminousStateWriter::cancel() {
  std::lock_guard<std::mutex> lock(mutex);
  cancelled = true;
  for (grpc::ClientContext* context : in_flight) context->TryCancel();
}
