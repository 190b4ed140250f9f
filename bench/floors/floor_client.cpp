// Floor of arbiterd's hop: the least a gRPC client can do with the same
// notification. It subscribes to NOTIFY_INPUT_STATE at statehub
// ("0.0.0.0:50051") and answers each input set with the same
// SetLuminousStates call arbiterd makes for the benchmark's probe lamp:
// that lamp alone, or with an argument LAMPS, every lamp of the benchmark's
// off-rule installation of LAMPS lamps. Runs until SIGTERM.
#include <grpcpp/grpcpp.h>

#include <cstdio>
#include <cstdlib>

#include "bench_installation.h"
#include "floor_stream.h"
#include "qx7/v1/qx7.grpc.pb.h"

int main(int argc, char** argv) {
  const unsigned lamps = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 1;
  // Built once: the floor spends nothing on what to send.
  const qx7::SetStateRequest requests[2] = {bench::publication(lamps, false), bench::publication(lamps, true)};
  FloorStream stream(qx7::NOTIFY_INPUT_STATE);
  auto setter = qx7::SetStateService::NewStub(stream.channel);
  qx7::Notification notification;
  while (stream.reader->Read(&notification)) {
    const auto& inputs = notification.input_state_list().states();
    auto it = inputs.find(bench::kProbeInput);
    const bool on = it != inputs.end() && it->second == 1;
    grpc::ClientContext context;
    qx7::CommonReply reply;
    grpc::Status status = setter->SetLuminousStates(&context, requests[on], &reply);
    if (!status.ok()) std::fprintf(stderr, "floor_client: %s\n", status.error_message().c_str());
  }
  return 0;
}
