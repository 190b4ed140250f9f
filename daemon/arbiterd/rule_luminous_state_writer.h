// Publishes the lamp luminous states that an evaluation produced, with
// SetLuminousStates and no deadline. For shutdown the writer keeps the
// contexts of its running calls so that cancel() can abort them; after a
// cancel every write fails at once with CANCELLED.
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>
#include <mutex>
#include <vector>

#include "rpc_writer.h"
#include "ruler.h"

class Ruler::RuleLuminousStateWriter : private QX7RpcWriter<qx7::LampLuminousStates> {
 public:
  explicit RuleLuminousStateWriter(std::shared_ptr<grpc::ChannelInterface> channel);
  ~RuleLuminousStateWriter() override;

  Result<> write(const qx7::LampLuminousStates& states) override;
  void cancel();

 private:
  std::mutex mutex;  // guards the two fields below
  std::vector<grpc::ClientContext*> in_flight;
  bool cancelled = false;
};
