// Floor of arbiterd's hop: the least a gRPC client can do with the same
// notification. It subscribes to NOTIFY_INPUT_STATE at statehub
// ("0.0.0.0:50051") and answers each input set with the same
// SetLuminousStates call arbiterd makes for the benchmark's probe lamp.
// Runs until SIGTERM.
#include <grpcpp/grpcpp.h>

#include <cstdio>

#include "bench_installation.h"
#include "floor_stream.h"
#include "qx7/v1/qx7.grpc.pb.h"

int main() {
  FloorStream stream(qx7::NOTIFY_INPUT_STATE);
  auto setter = qx7::SetStateService::NewStub(stream.channel);
  qx7::Notification notification;
  while (stream.reader->Read(&notification)) {
    const auto& inputs = notification.input_state_list().states();
    auto it = inputs.find(bench::kProbeInput);
    const bool on = it != inputs.end() && it->second == 1;
    qx7::SetStateRequest request;
    (*request.mutable_lamp_luminous_states()->mutable_states())[bench::kProbeLamp] =
        on ? bench::kProbeOn : bench::kProbeOff;
    grpc::ClientContext context;
    qx7::CommonReply reply;
    grpc::Status status = setter->SetLuminousStates(&context, request, &reply);
    if (!status.ok()) std::fprintf(stderr, "floor_client: %s\n", status.error_message().c_str());
  }
  return 0;
}
