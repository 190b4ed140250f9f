// Floor of arbiterd's hop: the least a gRPC client can do with the same
// notification. It subscribes to NOTIFY_INPUT_STATE at statehub
// ("0.0.0.0:50051") and answers each input set with the same
// SetLuminousStates call arbiterd makes for the benchmark's probe lamp.
// Runs until SIGTERM.
#include <grpcpp/grpcpp.h>

#include <cstdio>

#include "bench_installation.h"
#include "qx7/v1/qx7.grpc.pb.h"

int main() {
  auto channel = grpc::CreateChannel("0.0.0.0:50051", grpc::InsecureChannelCredentials());
  auto notifier = qx7::EventNotifier::NewStub(channel);
  auto setter = qx7::SetStateService::NewStub(channel);
  qx7::SubscribeTopic topics;
  topics.add_topics(qx7::NOTIFY_INPUT_STATE);

  grpc::ClientContext stream_context;
  stream_context.set_wait_for_ready(true);
  auto reader = notifier->Subscribe(&stream_context, topics);
  qx7::Notification notification;
  while (reader->Read(&notification)) {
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
