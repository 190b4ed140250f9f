// Base of the objects that push one kind of state to statehub through
// SetStateService, and the one rule that turns a call's outcome into a Result.
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>

#include "qx7/v1/qx7.grpc.pb.h"
#include "result.h"

// Transport failure: the mapped gRPC status and its text; a refusal: the
// reply's code (mapped) and message; else success.
Result<> rpc_outcome(const grpc::Status& status, const qx7::CommonReply& reply);

template <typename T>
class QX7RpcWriter {
 public:
  explicit QX7RpcWriter(std::shared_ptr<grpc::ChannelInterface> channel)
      : channel(std::move(channel)), stub(qx7::SetStateService::NewStub(this->channel)) {}
  virtual ~QX7RpcWriter() = default;
  QX7RpcWriter(const QX7RpcWriter&) = delete;
  QX7RpcWriter& operator=(const QX7RpcWriter&) = delete;

  // One blocking unary call on the calling thread.
  virtual Result<> write(const T& value) = 0;

 protected:
  std::shared_ptr<grpc::ChannelInterface> channel;
  std::unique_ptr<qx7::SetStateService::Stub> stub;
};
