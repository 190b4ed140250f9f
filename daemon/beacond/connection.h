// One lamp's TCP connection: the bind handshake, then a receive thread that
// turns the lamp's frames into statehub calls and registry changes, and a
// ping thread that sends the station's ping every second.
//
// Writes: every frame (a command's header and payload together, each ping)
// goes out under one send lock, with a deadline, so frames never interleave
// and a lamp that stops reading cannot block a sender for ever; a failed or
// partial write shuts the socket down, since the stream is then out of step.
// The socket is closed only under the send lock, after it has been set to -1
// under the state mutex, so no sender or stop() ever touches a descriptor
// that has been closed and perhaps reused for another lamp.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "result.h"
#include "wire_protocol.h"

namespace grpc {
class ChannelInterface;
}
class DeviceElementLinker;

enum class ConnectionState : uint32_t {
  Init = 0,
  Connecting = 1,
  Connected = 2,
  Disconnecting = 3,
  Disconnected = 4,
};

class Connection {
 public:
  // `registry` defaults to the process's DeviceElementLinker; tests pass
  // their own.
  explicit Connection(std::shared_ptr<grpc::ChannelInterface> channel,
                      DeviceElementLinker* registry = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Filled in by the accept call before start(); 28 bytes.
  sockaddr_in6 peer_address{};

  // The bind handshake on an accepted socket. On success the connection owns
  // the socket and both threads run; on failure the socket is closed.
  Result<LampRecord> start(int socket);
  // Ends both threads; idempotent. Never on the connection's own threads.
  void stop();
  // Writes one frame: header {type, 0, size} and the payload.
  Result<> send_command(uint32_t type, const uint8_t* payload, uint32_t size);

  ConnectionState get_state() const;
  void set_identity(uint32_t detect_id, bool parent);
  uint32_t get_detect_id() const;
  bool is_parent() const;
  // The peer's IPv6 address, without port or zone.
  std::string peer_address_text() const;

  static const char* state_name(ConnectionState state);
  static const char* state_name(uint32_t state);

  // Reads exactly n bytes before the deadline (now + seconds + microseconds).
  // `out_count`, when given, receives the bytes read in every outcome.
  static Result<uint32_t> recv_exact(int socket, uint8_t* buffer, size_t n, long seconds,
                                     long microseconds, uint32_t* out_count = nullptr);

 private:
  void receive_thread();
  void ping_thread();
  // Under the send lock; a failure shuts the socket down.
  Result<> send_frame(const FrameHeader& header, const uint8_t* payload, uint32_t size);
  // False when the frame type is unknown (the connection is dropped).
  bool handle_frame(const FrameHeader& header, const uint8_t* payload);
  void report_update_state(const char* frame_name, uint32_t state, uint32_t progress);
  void request_update_children(uint32_t value);
  void forget_lamp(const uint8_t* payload, uint32_t size);
  // Sleeps unless stop() is called meanwhile; false when stopping.
  bool pause(std::chrono::milliseconds duration);
  DeviceElementLinker& registry_ref();
  void set_state(ConnectionState state);

  std::shared_ptr<grpc::ChannelInterface> channel;
  std::thread receiver;
  std::thread pinger;
  bool receiver_started = false;
  bool pinger_started = false;
  mutable std::mutex state_mutex;
  std::mutex stop_mutex;
  // Written under state_mutex; closed only under send_mutex.
  std::atomic<int> socket{-1};
  std::atomic<bool> stopping{false};
  ConnectionState state = ConnectionState::Init;
  std::atomic<uint32_t> detect_id{0};
  std::atomic<bool> parent{false};

  std::mutex send_mutex;
  std::mutex wake_mutex;
  std::condition_variable wake;
  DeviceElementLinker* registry;
};
