// The notification reader through which statehub drives the lamp commander:
// control requests (search, connect, disconnect, test, preview, parent,
// children, firmware), the lamps' luminous states, pattern updates and
// firmware update states. Each notification becomes one Commander operation
// (or a short series) whose outcome is logged; the receiver keeps no state.
//
// Every (re)subscription re-sends the registry to statehub. A pattern update
// re-sends every lamp its current luminous state, looked up in the
// notification's own pattern list: the configuration cache stores the same
// list on another thread, in no fixed order with this one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qx7/v1/qx7.pb.h"
#include "qx7_rpc_event_reader.h"

class Commander;
class DeviceElementLinker;

class CmdControlReceiver : public QX7RpcEventReader {
 public:
  // `commander` and `registry` default to the process's singletons; tests
  // pass their own.
  CmdControlReceiver(std::shared_ptr<grpc::ChannelInterface> channel, std::vector<uint32_t> topics,
                     Commander* commander = nullptr, DeviceElementLinker* registry = nullptr);
  ~CmdControlReceiver() override;

  // Fetches every lamp's current luminous state and sends each lamp its
  // luminous command; `patterns`, when given, instead of the cache's.
  void sync_luminous_states(const qx7::LuminousPatternList* patterns = nullptr);

 protected:
  void on_notification(const qx7::Notification& notification) override;
  void on_subscribed() override;

 private:
  Commander& commander();
  DeviceElementLinker& registry();

  void luminous_update(const qx7::LampLuminousStates& states,
                       const qx7::LuminousPatternList* patterns);
  void preview(const qx7::PreviewPatternRequest& request);
  void firmware_step(const qx7::LampUpdateState& state);

  Commander* const commander_override;
  DeviceElementLinker* const registry_override;
};
