/*
 * Sends registry changes to statehub over the base writer's stub. write wraps one LampInfo in a
 * SetStateRequest for SetExistLamps, and ready_commander sends an empty ReadyCommander request.
 * Both hand the gRPC status and reply to rpc_outcome to form the Result.
 */
#include "exist_lamps_writer.h"

#include "daemon_log.h"
#include "statehub_calls.h"

DeviceElementLinker::ExistLampsWriter::ExistLampsWriter(
    std::shared_ptr<grpc::ChannelInterface> channel)
    : QX7RpcWriter<qx7::LampInfo>(std::move(channel)) {}

DeviceElementLinker::ExistLampsWriter::~ExistLampsWriter() = default;

Result<> DeviceElementLinker::ExistLampsWriter::write(const qx7::LampInfo& info) {
  log_message(LOG_INFO, "ExistLampsWriter: write: %s", info.mac().c_str());
  grpc::ClientContext context;
  qx7::SetStateRequest request;
  *request.mutable_lamp_info() = info;
  qx7::CommonReply reply;
  // No deadline is set on this context, unlike the one in ready_commander.
  grpc::Status status =
      call_statehub("SetExistLamps", context,
                    [&] { return stub->SetExistLamps(&context, request, &reply); });
  Result<> result = rpc_outcome(status, reply);
  log_message(LOG_INFO, "ExistLampsWriter: end write");
  return result;
}

Result<> DeviceElementLinker::ExistLampsWriter::ready_commander(std::chrono::milliseconds deadline) {
  grpc::ClientContext context;
  // The deadline is absolute, taken from the system clock at the moment of the call.
  context.set_deadline(std::chrono::system_clock::now() + deadline);
  qx7::CommonReply reply;
  grpc::Status status = call_statehub("ReadyCommander", context, [&] {
    return stub->ReadyCommander(&context, qx7::EmptyRequest(), &reply);
  });
  return rpc_outcome(status, reply);
}
