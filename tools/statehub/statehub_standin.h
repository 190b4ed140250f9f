// A stand-in for the installation's state server, for tests and the demo.
// Serves the qx7 services from an installation held in memory and records
// every call it receives. Usable in-process (tests) and as a program.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installation.pb.h"  // statehub::Installation (protobuf text format on disk)
#include "qx7/v1/qx7.pb.h"

namespace statehub {

// One received call, as logged.
struct CallRecord {
  std::string rpc;          // e.g. "SetLuminousStates"
  std::string request;      // the request in protobuf text format (one line)
  bool has_request_token = false;
  bool has_result_code = false;
  uint32_t request_token = 0;
  uint32_t result_code = 0;
};

class StandIn {
 public:
  explicit StandIn(Installation installation = Installation());
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // Listens on `address` ("0.0.0.0:50051" by default). False when it cannot.
  bool start(const std::string& address = "0.0.0.0:50051");
  // Ends open streams, stops listening. Calls and records are kept.
  void stop();
  // stop() then start() on the same address.
  bool restart();
  // The address listened on, the chosen port filled in ("127.0.0.1:0" ->
  // "127.0.0.1:40123"); start() sets it, restart() keeps it.
  const std::string& address() const;
  bool listening() const;

  // Sends `n` to every current subscriber whose topics include n.topic().
  void push(const qx7::Notification& n);
  // Replaces parts of the installation. Each non-empty part of `update`
  // (by presence) replaces the current one and, when `announce`, is
  // announced as NOTIFY_CONFIG_UPDATE with its sub-type (current states as
  // NOTIFY_LAMP_LUMINOUS_STATE / ALL_STATES).
  void update_installation(const Installation& update, bool announce = true);
  Installation installation() const;
  // One lamp's current luminous state, without copying the installation.
  std::optional<uint32_t> luminous_state(uint32_t lamp_id) const;

  // Scripted behaviour, by RPC name ("GetAllRules", "SetLuminousStates", ...).
  void set_reply_code(const std::string& rpc, uint32_t code, const std::string& message);
  void fail_rpc(const std::string& rpc, int grpc_status_code, const std::string& message);
  void clear_rpc_script(const std::string& rpc);  // back to normal answers
  void stall_rpc(const std::string& rpc);         // hold calls until released
  void release_rpc(const std::string& rpc);
  // The notifications that SetLuminousStates and SetLampUpdateState send
  // back go out this much later (a busy server); each subscriber's later
  // notifications queue behind them. 0: at once.
  void set_echo_delay(std::chrono::milliseconds delay);

  // Streams.
  void end_streams();                     // ends every open stream once
  void refuse_subscriptions(bool refuse);  // end every new subscription at once
  size_t subscriber_count() const;
  bool wait_for_subscribers(size_t n, std::chrono::milliseconds timeout) const;
  // Topics of every Subscribe received, in order.
  std::vector<std::vector<uint32_t>> subscriptions() const;

  // Records.
  std::vector<CallRecord> calls() const;
  std::vector<CallRecord> calls(const std::string& rpc) const;
  // Waits until at least `count` calls of `rpc` were received.
  bool wait_for_calls(const std::string& rpc, size_t count, std::chrono::milliseconds timeout) const;
  // Requests of one RPC, parsed back (SetStateRequest for the Set* calls).
  std::vector<qx7::SetStateRequest> set_state_requests(const std::string& rpc) const;
  void clear_calls();  // and the subscriptions

  // Each record is also written as one line to this descriptor (-1: nowhere).
  void set_log_fd(int fd);

  // Called with the RPC name as each call arrives, before it is recorded or
  // answered, on the server's thread (for timing by a harness in-process).
  // Set before start().
  void set_call_observer(std::function<void(const std::string& rpc)> observer);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Parses an installation in protobuf text format; on failure returns false
// and an error naming the line.
bool parse_installation(const std::string& text, Installation* out, std::string* error);

}  // namespace statehub
