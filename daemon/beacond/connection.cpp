/*
 * Manages one lamp's socket. start reads the lamp's bind record, answers it and starts a receive
 * thread and a ping thread. From then on, send_command and send_frame write frames under
 * send_mutex, while the receive thread reads each header and payload and passes it to
 * handle_frame, which may report to statehub over gRPC. stop marks the connection as stopping,
 * shuts the socket down, wakes any pause and joins both threads. The state is guarded by
 * state_mutex, while socket and stopping are atomics. The receive thread is the one that takes the
 * descriptor out of socket and closes it.
 */
#include "connection.h"

#include <arpa/inet.h>
#include <grpcpp/grpcpp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "daemon_log.h"
#include "device_element_linker.h"
#include "lamp_socket.h"
#include "qx7/v1/qx7.grpc.pb.h"
#include "statehub_calls.h"
#include "timing.h"
#include "wire_bytes.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string error_text(int err) { return std::strerror(err); }

// Splits a duration into the seconds and microseconds recv_exact takes.
void split(std::chrono::milliseconds d, long& seconds, long& microseconds) {
  // For example, 2500 ms splits into 2 seconds and 500000 microseconds.
  seconds = static_cast<long>(d.count() / 1000);
  microseconds = static_cast<long>(d.count() % 1000) * 1000;
}

Result<uint32_t> recv_within(int fd, uint8_t* buffer, size_t n, std::chrono::milliseconds d,
                             uint32_t* out_count = nullptr) {
  long s = 0, us = 0;
  split(d, s, us);
  return Connection::recv_exact(fd, buffer, n, s, us, out_count);
}

}  // namespace

Connection::Connection(std::shared_ptr<grpc::ChannelInterface> channel,
                       DeviceElementLinker* registry)
    : channel(std::move(channel)), registry(registry) {}

Connection::~Connection() { stop(); }

DeviceElementLinker& Connection::registry_ref() {
  // Falls back to the process-wide linker when none was given at construction.
  return registry != nullptr ? *registry : *SingletonAdapter<DeviceElementLinker>::instance();
}

const char* Connection::state_name(ConnectionState state) {
  return state_name(static_cast<uint32_t>(state));
}

const char* Connection::state_name(uint32_t state) {
  static const char* const names[] = {"Init", "Connecting", "Connected", "Disconnecting",
                                      "Disconnected"};
  // Values past the end of the table, such as a corrupted state, map to "Unknown".
  return state < sizeof names / sizeof names[0] ? names[state] : "Unknown";
}

ConnectionState Connection::get_state() const {
  std::lock_guard<std::mutex> lock(state_mutex);
  return state;
}

void Connection::set_state(ConnectionState s) {
  std::lock_guard<std::mutex> lock(state_mutex);
  state = s;
}

void Connection::set_identity(uint32_t id, bool is_parent_lamp) {
  // Stored as atomics because the receive thread reads them without taking a lock.
  detect_id.store(id);
  parent.store(is_parent_lamp);
}

uint32_t Connection::get_detect_id() const { return detect_id.load(); }
bool Connection::is_parent() const { return parent.load(); }

std::string Connection::peer_address_text() const {
  char text[INET6_ADDRSTRLEN] = {};
  // An address that cannot be formatted yields an empty string.
  if (inet_ntop(AF_INET6, &peer_address.sin6_addr, text, sizeof text) == nullptr) return "";
  return text;
}

// Reads exactly n bytes before one overall deadline rather than a timeout per recv. out_count gets
// the bytes read even on failure, which start uses to tell a missing version field apart from a
// partial one.
Result<uint32_t> Connection::recv_exact(int fd, uint8_t* buffer, size_t n, long seconds,
                                        long microseconds, uint32_t* out_count) {
  Clock::time_point deadline =
      Clock::now() + std::chrono::seconds(seconds) + std::chrono::microseconds(microseconds);
  size_t received = 0;
  Result<uint32_t> result;
  for (;;) {
    // The check comes first, so n of 0 succeeds at once without polling.
    if (received == n) {
      result.set_value(static_cast<uint32_t>(n));
      break;
    }
    auto remaining =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (remaining <= 0) {
      result.set_error(TIMEOUT, "recv: incomplete frame within the timeout");
      break;
    }
    // poll rather than select: select cannot watch descriptors >= FD_SETSIZE.
    pollfd p{fd, POLLIN, 0};
    // The wait is rounded up to whole milliseconds, so 1500 µs left becomes 2 ms and an early
    // wakeup cannot spin.
    int ready = ::poll(&p, 1, static_cast<int>((remaining + 999) / 1000));
    if (ready < 0) {
      if (errno == EINTR) continue;
      result.set_error(SYSTEM_ERROR, "select: " + error_text(errno));
      break;
    }
    if (ready == 0) {
      result.set_error(TIMEOUT, "select: timeout");
      break;
    }
    ssize_t got = ::recv(fd, buffer + received, n - received, 0);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      result.set_error(SYSTEM_ERROR, "recv: " + error_text(errno));
      break;
    }
    // A recv of 0 means the peer closed its side, which can never complete the frame.
    if (got == 0) {
      result.set_error(ABORTED, "recv: peer closed the connection");
      break;
    }
    received += static_cast<size_t>(got);
  }
  if (out_count != nullptr) *out_count = static_cast<uint32_t>(received);
  return result;
}

// Runs the bind handshake on an accepted descriptor and starts the threads. On every failure the
// descriptor is closed here, so the caller must not close it again.
Result<LampRecord> Connection::start(int fd) {
  set_state(ConnectionState::Connecting);
  Result<LampRecord> result;
  auto fail = [&](int code, std::string message) {
    ::close(fd);
    result.set_error(code, std::move(message));
    return result;
  };

  DiscoveryRecord record;
  // The fixed part of the record has to arrive within bind_record_wait.
  Result<uint32_t> got =
      recv_within(fd, record.bytes.data(), kDiscoveryRecordMinSize, timing().bind_record_wait);
  if (!got.ok()) return fail(got.code, got.message);

  uint32_t version_bytes = 0;
  got = recv_within(fd, record.bytes.data() + kDiscoveryRecordMinSize, kFirmwareVersionSize,
                    timing().bind_version_window, &version_bytes);
  if (!got.ok()) {
    // If no version byte arrives at all, the record is taken as one from older lamp firmware. A
    // version field that arrives only in part, or any other error, rejects the bind.
    if (got.code == TIMEOUT && version_bytes == 0) {
      log_message(LOG_NOTICE,
                  "bind message has no version field, treating it as an old lamp firmware");
    } else {
      return fail(PROTOCOL_ERROR, "broken bind message: " + std::to_string(version_bytes) +
                                      " of " + std::to_string(kFirmwareVersionSize) +
                                      " version bytes");
    }
  }
  if (record.record_type() != kRecordBind) return fail(PROTOCOL_ERROR, "Unexpected message type");
  record.terminate_texts();

  auto reply = BindReply{}.encode();
  int err = write_all(fd, reply.data(), reply.size(),
                      Clock::now() + timing().lamp_send_deadline);
  if (err != 0) return fail(SYSTEM_ERROR, "reply send: " + error_text(err));

  // The socket is published before the receive thread starts, because that thread reads it once at
  // entry.
  socket.store(fd);
  try {
    receiver = std::thread(&Connection::receive_thread, this);
  } catch (const std::system_error& e) {
    log_message(LOG_ERR, "Connection: failed to create receive thread: %s", e.what());
    {
      std::lock_guard<std::mutex> lock(state_mutex);
      // The socket is reset under the lock so that stop() will not shut down a descriptor that
      // fail is about to close.
      socket.store(-1);
      state = ConnectionState::Disconnected;
    }
    return fail(SYSTEM_ERROR, "failed to create receive thread");
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    receiver_started = true;
  }
  try {
    pinger = std::thread(&Connection::ping_thread, this);
    std::lock_guard<std::mutex> lock(state_mutex);
    pinger_started = true;
  } catch (const std::system_error& e) {
    // A missing ping thread is only logged; the connection still becomes Connected.
    log_message(LOG_ERR, "Connection: failed to create ping thread: %s", e.what());
  }
  {
    // The receive thread may already have ended (lamp gone at once); its
    // Disconnected must stand.
    std::lock_guard<std::mutex> lock(state_mutex);
    if (state == ConnectionState::Connecting) state = ConnectionState::Connected;
  }
  result.set_value(record.lamp_record());
  return result;
}

// Tears the connection down and may run more than once, for example from the destructor.
// stop_mutex serializes callers, and the started flags are cleared under state_mutex, so each
// thread is joined only once.
void Connection::stop() {
  std::lock_guard<std::mutex> stop_lock(stop_mutex);
  bool join_pinger = false;
  bool join_receiver = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    state = ConnectionState::Disconnecting;
    stopping.store(true);
    join_pinger = pinger_started;
    join_receiver = receiver_started;
    pinger_started = false;
    receiver_started = false;
    // Wakes a receive thread waiting for data and a sender waiting to write.
    int fd = socket.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
  {
    // Taking and releasing wake_mutex after stopping is set means any thread in pause either sees
    // stopping or is already waiting when notify_all runs, so no wakeup is lost.
    std::lock_guard<std::mutex> lock(wake_mutex);
  }
  wake.notify_all();
  if (join_pinger) pinger.join();
  if (join_receiver) receiver.join();
  set_state(ConnectionState::Disconnected);
}

bool Connection::pause(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(wake_mutex);
  // Returns true when the full duration passes, and false as soon as stopping is set.
  return !wake.wait_for(lock, duration, [this] { return stopping.load(); });
}

Result<> Connection::send_command(uint32_t type, const uint8_t* payload, uint32_t size) {
  // Commands are refused unless the connection is Connected; pings go straight to send_frame.
  if (get_state() != ConnectionState::Connected) {
    return Result<>::error(INVALID_STATE, "Connection is not established");
  }
  log_message(LOG_DEBUG, "send command: %d, %u", static_cast<int>(type), size);
  return send_frame(make_frame_header(type, size), payload, size);
}

Result<> Connection::send_frame(const FrameHeader& header, const uint8_t* payload, uint32_t size) {
  std::lock_guard<std::mutex> lock(send_mutex);
  int fd = socket.load();
  // The descriptor is -1 once the receive thread has taken it to close it.
  if (fd < 0) return Result<>::error(INVALID_STATE, "Connection is not established");
  Clock::time_point deadline = Clock::now() + timing().lamp_send_deadline;
  auto bytes = header.encode();
  // Header and payload in one write: the frame leaves in one segment.
  const iovec parts[2] = {{bytes.data(), bytes.size()}, {const_cast<uint8_t*>(payload), size}};
  size_t sent = 0;
  // A frame without payload is written as one part.
  int err = write_all(fd, parts, size > 0 ? 2 : 1, deadline, &sent);
  if (err == 0) return Result<>();
  // Part of a frame may be on the wire: the stream is out of step, so the
  // connection ends here and the receive thread turns it Disconnected.
  ::shutdown(fd, SHUT_RDWR);
  // The count of bytes sent tells whether the failure came before or after the header was
  // complete.
  const char* step = sent < bytes.size() ? "header send: " : "payload send: ";
  return Result<>::error(SYSTEM_ERROR, step + error_text(err));
}

// Sends a ping every ping_interval until a send fails or stop wakes the pause; either way the
// connection ends up Disconnected.
void Connection::ping_thread() {
  const FrameHeader ping = make_frame_header(kFramePing, 0);
  while (!stopping.load()) {
    if (!send_frame(ping, nullptr, 0).ok()) break;
    if (!pause(timing().ping_interval)) break;
  }
  set_state(ConnectionState::Disconnected);
}

void Connection::receive_thread() {
  const int fd = socket.load();
  uint8_t header_bytes[kFrameHeaderSize];
  uint8_t payload[kMaxLampPayload];
  while (!stopping.load()) {
    // A header that does not arrive within frame_header_wait, like any receive error, ends the
    // connection.
    if (!recv_within(fd, header_bytes, sizeof header_bytes, timing().frame_header_wait).ok()) break;
    FrameHeader header = FrameHeader::decode(header_bytes);
    // The payload buffer is cleared first, so a short payload leaves zeros behind its bytes for
    // the handlers.
    std::memset(payload, 0, sizeof payload);
    if (header.payload_size > kMaxLampPayload) {
      log_message(LOG_ERR, "Connection: payload_size %u exceeds the buffer (%zu), dropping the connection",
                  header.payload_size, sizeof payload);
      break;
    }
    if (header.payload_size > 0 &&
        !recv_within(fd, payload, header.payload_size, timing().frame_payload_wait).ok()) {
      break;
    }
    if (!handle_frame(header, payload)) break;
    // Waits frame_pause between frames; a stop cuts the pause short and ends the loop.
    if (!pause(timing().frame_pause)) break;
  }
  int closing = -1;
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    state = ConnectionState::Disconnected;
    // Taking the descriptor under state_mutex means stop() sees -1 afterwards and never shuts down
    // a closed descriptor.
    closing = socket.exchange(-1);
    // Wakes a sender blocked on this socket (it then fails with EPIPE) so
    // that the send lock below is free soon.
    if (closing >= 0) ::shutdown(closing, SHUT_RDWR);
  }
  if (closing >= 0) {
    // Closing under send_mutex waits for a send in progress, and any later send finds -1 instead
    // of a reused descriptor.
    std::lock_guard<std::mutex> lock(send_mutex);
    ::close(closing);
  }
}

// Returns false only for an unknown frame type, which makes the receive thread end the connection.
bool Connection::handle_frame(const FrameHeader& header, const uint8_t* payload) {
  const FrameTypeInfo* info = find_lamp_frame(header.type);
  switch (header.type) {
    case kFrameChildrenUpdateRequest:
      request_update_children(header.arg);
      return true;
    case kFrameUpdateFirmwareNotRequired:
      report_update_state(info->name, 2, 0);
      return true;
    case kFrameUpdateFirmwareRequired:
      report_update_state(info->name, 3, 0);
      return true;
    case kFrameUpdateFirmwareFailed:
      report_update_state(info->name, 6, 0);
      return true;
    case kFrameUpdateFirmwareContinued:
      // For this frame the header's arg is forwarded as the progress value.
      report_update_state(info->name, 4, header.arg);
      return true;
    case kFrameUpdateFirmwareSuccess:
      report_update_state(info->name, 5, 100);
      return true;
    case kFrameForgetLamp:
      forget_lamp(payload, header.payload_size);
      return true;
    case kFrameLampPing:
      // A lamp ping needs no answer.
      return true;
    default:
      log_message(LOG_ERR, "Connection: unknown message type %d (payload %u), dropping the connection",
                  static_cast<int>(header.type), header.payload_size);
      return false;
  }
}

void Connection::request_update_children(uint32_t value) {
  // The status starts as a failure, so a connection without a channel logs the same error as a
  // failed call.
  grpc::Status status(grpc::StatusCode::UNAVAILABLE, "no statehub channel");
  if (channel) {
    auto stub = qx7::AsyncCommandService::NewStub(channel);
    grpc::ClientContext context;
    qx7::LampConfigSpecifier request;
    request.set_value(value);
    qx7::AsyncCommandReply reply;
    status = call_statehub("RequestUpdateChildren", context,
                           [&] { return stub->RequestUpdateChildren(&context, request, &reply); });
  }
  // Calls cut short by shutdown are not logged as errors.
  if (!status.ok() && !ended_by_shutdown(status)) {
    log_message(LOG_ERR, "CmdControlReceiver: RequestUpdateChildren: NG");
  }
}

void Connection::report_update_state(const char* frame_name, uint32_t update_state,
                                     uint32_t progress) {
  const uint32_t id = detect_id.load();
  // The record is looked up by detect id because statehub is also sent the lamp's MAC.
  Result<LampRecord> record = registry_ref().get_device(id);
  if (!record.ok()) {
    log_message(LOG_ERR, "CmdControlReceiver: %s: failed to get mac address.", frame_name);
    return;
  }
  grpc::Status status(grpc::StatusCode::UNAVAILABLE, "no statehub channel");
  if (channel) {
    qx7::SetStateRequest request;
    qx7::LampUpdateState* s = request.mutable_lamp_update_state();
    s->set_detect_id(id);
    s->set_state(update_state);
    s->set_progress(progress);
    s->set_mac(record.value->mac());
    auto stub = qx7::SetStateService::NewStub(channel);
    grpc::ClientContext context;
    qx7::CommonReply reply;
    status = call_statehub("SetLampUpdateState", context,
                           [&] { return stub->SetLampUpdateState(&context, request, &reply); });
  }
  if (!status.ok() && !ended_by_shutdown(status)) {
    log_message(LOG_ERR, "CmdControlReceiver: %s: NG", frame_name);
  }
}

void Connection::forget_lamp(const uint8_t* payload, uint32_t size) {
  const std::string mac = wire::get_text(payload, size);
  DeviceElementLinker& linker = registry_ref();
  Result<> r = linker.unlink_connection(mac);
  if (!r.ok()) log_message(LOG_WARNING, "Failed to unlink connection: %s", r.message.c_str());
  // Unregistering runs even if unlinking failed, so each step is tried once.
  r = linker.unregister_device(mac);
  if (!r.ok()) log_message(LOG_WARNING, "Failed to unregister device: %s", r.message.c_str());
}
