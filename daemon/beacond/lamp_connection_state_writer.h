// Reports a lamp's connection state to statehub: one LampConnectionState per
// SetLampStates call, plain or as the answer to a control request (with the
// request's token and a result code, both present even when 0).
#pragma once

#include <cstdint>
#include <memory>

#include "commander.h"
#include "rpc_writer.h"

class Commander::LampConnectionStateWriter : private QX7RpcWriter<qx7::LampConnectionState> {
 public:
  explicit LampConnectionStateWriter(std::shared_ptr<grpc::ChannelInterface> channel);
  ~LampConnectionStateWriter() override;

  Result<> write(const qx7::LampConnectionState& state) override;
  Result<> write_reply(const qx7::LampConnectionState& state, uint32_t request_token,
                       uint32_t result_code);

 private:
  Result<> send(const qx7::SetStateRequest& request);
};
