/*
 * Both write paths put the lamp connection state into a SetStateRequest and hand it to send. send
 * makes one SetLampStates call through call_statehub and turns the gRPC status and CommonReply
 * into a Result through rpc_outcome.
 */
#include "lamp_connection_state_writer.h"

#include "statehub_calls.h"

Commander::LampConnectionStateWriter::LampConnectionStateWriter(
    std::shared_ptr<grpc::ChannelInterface> channel)
    : QX7RpcWriter<qx7::LampConnectionState>(std::move(channel)) {}

Commander::LampConnectionStateWriter::~LampConnectionStateWriter() = default;

Result<> Commander::LampConnectionStateWriter::send(const qx7::SetStateRequest& request) {
  // A grpc ClientContext serves a single RPC, so each send creates its own rather than keeping one
  // as a member.
  grpc::ClientContext context;
  qx7::CommonReply reply;
  grpc::Status status =
      call_statehub("SetLampStates", context, [&] { return stub->SetLampStates(&context, request, &reply); });
  return rpc_outcome(status, reply);
}

Result<> Commander::LampConnectionStateWriter::write(const qx7::LampConnectionState& state) {
  qx7::SetStateRequest request;
  *request.mutable_lamp_connection_state() = state;
  return send(request);
}

Result<> Commander::LampConnectionStateWriter::write_reply(const qx7::LampConnectionState& state,
                                                           uint32_t request_token,
                                                           uint32_t result_code) {
  qx7::SetStateRequest request;
  *request.mutable_lamp_connection_state() = state;
  // The token ties this state to the control request it answers; a plain write leaves both fields
  // unset.
  request.set_request_token(request_token);
  request.set_result_code(result_code);
  return send(request);
}
