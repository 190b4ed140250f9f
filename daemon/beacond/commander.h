// The manager of beacond's lamp network.
//
// Life: init (state writer and configuration cache) -> start (TCP listener
// on port 50000, then the discovery, accept and watch tasks and the cache's
// reader thread) -> commands -> stop. The accept task binds each connecting
// lamp, fixes up its firmware version, registers it and reports it
// connected; the watch task reaps, every few seconds, the connections that
// went down and reports them disconnected. The discovery task answers the
// lamps' ImLamp announcements.
//
// Commander owns the lamp connections (its list); the registry and the
// commands hold weak references only. Lock order: connections_lock, the
// registry's lock, a connection's state mutex. The pending-request mutex is
// taken alone.
//
// Commands (luminous, test, preview, parent, connect, disconnect, search)
// run on the control receiver's thread, one at a time. A command addressed
// to a lamp id goes to every detect id registered under it and returns the
// outcome of the last one; a failure for one lamp does not stop the others.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd_config_reader.h"
#include "firmware_update_context.h"
#include "qx7/v1/qx7.pb.h"
#include "result.h"
#include "singleton_adapter.h"

namespace grpc {
class ChannelInterface;
}
class Connection;
class DeviceElementLinker;

class Commander : public SingletonAdapter<Commander> {
 public:
  class LampConnectionStateWriter;

  static constexpr const char* multicast_group = "ff12::1111:1234";

  // `registry` defaults to the process's DeviceElementLinker; tests pass
  // their own.
  explicit Commander(DeviceElementLinker* registry = nullptr);
  virtual ~Commander();
  Commander(const Commander&) = delete;
  Commander& operator=(const Commander&) = delete;

  // Lifecycle (main thread).
  Result<> init(std::shared_ptr<grpc::ChannelInterface> channel);
  Result<> start();
  // Joins the tasks, then stops every connection. Always "Success".
  Result<> stop();
  Result<> listen();

  // Requests of statehub, by detect id; answered through the state writer.
  Result<> connect_lamp(uint32_t id, uint32_t request_token);
  Result<> disconnect_lamp(uint32_t id, uint32_t request_token);

  // Discovery.
  Result<> send_imstation(const std::string& lamp_lla);
  Result<> search_devices(uint32_t lamp_id);

  // Luminous, test and preview commands. `patterns`, when given, is looked
  // up instead of the configuration cache (a pattern update that the cache
  // may not have stored yet).
  Result<> send_luminous_command(uint32_t lamp_id, uint32_t luminous_state,
                                 const qx7::LuminousPatternList* patterns = nullptr);
  Result<> send_luminous_pattern(uint32_t lamp_id, const qx7::LuminousPattern& pattern);
  Result<> send_luminous_pattern_all(const qx7::LuminousPattern& pattern);
  Result<> update_luminous_patterns(const qx7::LampLuminousStates& states);
  Result<> test_lamp(uint32_t lamp_id, uint32_t input_state);
  Result<> test_lamp_all(uint32_t input_state);
  Result<> preview_luminous(uint32_t lamp_id, const qx7::LuminousPattern& pattern);
  Result<> preview_luminous_all(const qx7::LuminousPattern& pattern);
  Result<> clear_preview();
  Result<> set_parent(uint32_t detect_id, bool parent);

  // send_luminous_command for every entry of a state map; the per-lamp
  // DEBUG lines carry `who`. The caller logs the summary.
  struct LuminousTally {
    unsigned sent = 0;
    unsigned unreachable = 0;
  };
  LuminousTally send_luminous_states(const qx7::LampLuminousStates& states, const char* who,
                                     const qx7::LuminousPatternList* patterns = nullptr);

  // Wireless children (one frame to every connected parent lamp) and
  // firmware transfers (control receiver's thread only).
  Result<> update_uhf_children(const qx7::LampLuminousStates& states);
  Result<> update_uhf_child(uint32_t lamp_id, const qx7::LuminousPattern& pattern);
  Result<> update_uhf_child_all(const qx7::LuminousPattern& pattern);
  Result<> get_required_update();
  Result<> update_lamp_firmware(uint32_t detect_id);
  Result<> continued_update_lamp_firmware(uint32_t detect_id);
  Result<> cancel_update_lamp_firmware(uint32_t detect_id);
  // The phrase every firmware offer carries; empty (unset) refuses every
  // offer. Set before the control receiver starts.
  void set_firmware_pass_phrase(std::string phrase);

  bool is_listening() const { return listening.load(); }
  std::string get_station_lla() const;

 private:
  using Pattern = Result<qx7::LuminousPattern>;
  // The pattern for one detect id, asked again for each (the test commands
  // look it up in the lamp's configuration).
  using PatternSource = std::function<Pattern()>;

  DeviceElementLinker& registry();
  // Sleeps unless stop() comes first; false when stopped.
  bool pause(std::chrono::milliseconds duration);

  void udp_task();
  void tcp_task();
  void watch_task();

  // Discovery parts (commander_discovery.cpp).
  Result<int> open_discovery_socket();
  void handle_imlamp(const uint8_t* data, size_t size, const sockaddr_in6& source);
  void drop_reannounced_lamp(const std::string& mac, const sockaddr_in6& source);
  void set_station_lla(const std::string& text);

  // Acceptance of one lamp on an accepted socket.
  void accept_lamp(const std::shared_ptr<Connection>& connection, int socket);
  // Plain report, or the answer to a request waiting for this detect id;
  // true when it answered a request.
  bool report_connection_state(const qx7::LampConnectionState& state);
  void answer_request(uint32_t request_token, uint32_t result_code);
  // Registers the request as waiting for `id`, then sends; a failed send
  // withdraws it and answers it with a send failure.
  Result<> send_for_request(uint32_t id, uint32_t request_token,
                            const std::function<Result<>()>& send);

  // Delivery of a pattern to every detect id of a lamp id; each step's
  // outcome replaces `result`.
  void deliver(uint32_t lamp_id, const PatternSource& pattern, Result<>& result);
  Result<> deliver_to(uint32_t detect_id, uint32_t lamp_id, const PatternSource& pattern);

  // Frame 29 to every connected parent: the slot of each wireless lamp id
  // of the configured range gets the pattern the function gives (none: 0).
  using UhfSlotPattern = std::function<std::optional<qx7::SimpleLuminousPattern>(uint32_t lamp_id)>;
  Result<> send_uhf_child_frame(const UhfSlotPattern& slot_pattern);
  // Ends the transfers of lamps no longer registered, but `keep`'s.
  void release_stale_transfers(uint32_t keep);

  DeviceElementLinker* const registry_override;

  std::vector<std::shared_ptr<Connection>> connections;
  std::map<uint32_t, uint32_t> pending_requests;  // detect id -> request token
  std::mutex pending_mutex;
  int listen_socket = -1;
  std::atomic<bool> listening{false};
  std::atomic<int> udp_socket{-1};
  std::thread udp_thread;
  std::thread tcp_thread;
  std::thread watch_thread;
  std::map<uint32_t, FirmwareUpdateContext> firmware_updates;  // by detect id
  std::string firmware_pass_phrase;
  std::shared_mutex connections_lock;
  std::atomic<bool> stopped{true};
  std::mutex stop_mutex;  // with stop_signal, wakes the tasks' pauses
  std::condition_variable stop_signal;
  std::string station_lla;
  mutable std::mutex station_lla_mutex;
  std::unique_ptr<LampConnectionStateWriter> state_writer;
  std::unique_ptr<CmdConfigReader> config_reader;
};
