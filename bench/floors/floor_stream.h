// What both floors start with: a channel to statehub ("0.0.0.0:50051", as
// the daemons have it) and one notification stream of one topic.
#pragma once

#include <grpcpp/grpcpp.h>

#include <cstdint>
#include <memory>

#include "qx7/v1/qx7.grpc.pb.h"

struct FloorStream {
  explicit FloorStream(uint32_t topic)
      : channel(grpc::CreateChannel("0.0.0.0:50051", grpc::InsecureChannelCredentials())) {
    qx7::SubscribeTopic topics;
    topics.add_topics(topic);
    context.set_wait_for_ready(true);
    reader = qx7::EventNotifier::NewStub(channel)->Subscribe(&context, topics);
  }

  std::shared_ptr<grpc::Channel> channel;
  grpc::ClientContext context;
  std::unique_ptr<grpc::ClientReader<qx7::Notification>> reader;
};
