// Reports to statehub which lamps exist: one LampInfo per SetExistLamps call.
// Only ever called under the registry's exclusive lock.
#pragma once

#include <chrono>
#include <memory>

#include "device_element_linker.h"
#include "rpc_writer.h"

class DeviceElementLinker::ExistLampsWriter : private QX7RpcWriter<qx7::LampInfo> {
 public:
  explicit ExistLampsWriter(std::shared_ptr<grpc::ChannelInterface> channel);
  ~ExistLampsWriter() override;

  Result<> write(const qx7::LampInfo& info) override;
  // ReadyCommander on this writer's stub, with a deadline and without waiting
  // for the channel; its outcome mapped as a write's.
  Result<> ready_commander(std::chrono::milliseconds deadline);
};
