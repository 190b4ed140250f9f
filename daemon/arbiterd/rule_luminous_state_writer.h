// Publishes the lamp luminous states that an evaluation produced, with
// SetLuminousStates and no deadline; shutdown ends a call that statehub
// does not answer (statehub_calls.h).
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>

#include "rpc_writer.h"
#include "ruler.h"

class Ruler::RuleLuminousStateWriter : private QX7RpcWriter<qx7::LampLuminousStates> {
 public:
  explicit RuleLuminousStateWriter(std::shared_ptr<grpc::ChannelInterface> channel);
  ~RuleLuminousStateWriter() override;

  Result<> write(const qx7::LampLuminousStates& states) override;
  // The same with the request built by the caller, so that a large
  // publication is not copied on its way out.
  Result<> send(const qx7::SetStateRequest& request);
};
