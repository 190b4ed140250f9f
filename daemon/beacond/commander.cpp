/*
 * Runs the lamp side of the station: a TCP listener with retries, an accept task that binds and
 * registers each lamp, and a watch task that reaps lamps whose connections went down, reporting
 * every change to statehub through the state writer. start() clears `stopped`, listens, then
 * launches the discovery, accept and watch threads and the configuration reader. stop() sets
 * `stopped` under stop_mutex and notifies, so every pause() wakes, then shuts down the sockets to
 * unblock accept and receive, joins the threads and stops the owned connections. Connect and
 * disconnect requests park their token in pending_requests under the detect id, and the next state
 * report for that id answers the request instead of being written plainly.
 */
#include "commander.h"

#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commander_util.h"
#include "connection.h"
#include "daemon_log.h"
#include "device_element_linker.h"
#include "firmware_version.h"
#include "lamp_connection_state_writer.h"
#include "lamp_discovery.h"
#include "statehub_calls.h"
#include "timing.h"
#include "wire_protocol.h"

namespace {

// Returned as a std::string so callers can concatenate it or keep the text past later strerror
// calls.
std::string error_text(int err) { return std::strerror(err); }

// The watch task passes lamp id 0 because it reports by detect id only.
qx7::LampConnectionState connection_state(uint32_t detect_id, uint32_t lamp_id, uint32_t state) {
  qx7::LampConnectionState s;
  s.set_detect_id(detect_id);
  s.set_lamp_id(lamp_id);
  s.set_state(state);
  return s;
}

// State codes of the reports: bound after a lamp is accepted, disconnected after the watch task
// reaps it.
constexpr uint32_t kStateBound = 3;
constexpr uint32_t kStateDisconnected = 1;

// Result codes of the answers to connect and disconnect requests.
constexpr uint32_t kReplyUnknownLamp = 1;
// Gone means the registry still links the id but the connection has already ended; send failed
// means the frame to the lamp returned an error.
constexpr uint32_t kReplyGone = 5;
constexpr uint32_t kReplySendFailed = 6;

// With these keepalive values a silent lamp is probed after 60 s idle, then every 5 s, and dropped
// after 3 unanswered probes, about 75 s in all. TCP_NODELAY sends short command frames at once
// instead of coalescing them.
void set_lamp_socket_options(int fd) {
  // Results not looked at: a lamp works without them.
  const int one = 1, idle = 60, interval = 5, count = 3;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

// Success and shutdown-caused failures log nothing.
void log_unregister_failure(const Result<>& gone) {
  if (!gone.ok() && !ended_by_shutdown(gone.code)) {
    log_message(LOG_ERR, "Error unregistering device: %s", gone.message.c_str());
  }
}

Commander::Commander(DeviceElementLinker* registry) : registry_override(registry) {}

// stop() runs first so the threads that use the writer and the reader are joined before those are
// destroyed.
Commander::~Commander() {
  stop();
  state_writer.reset();
  config_reader.reset();
}

// Resolved on each call, not cached, so a null override always means the singleton.
DeviceElementLinker& Commander::registry() {
  return registry_override != nullptr ? *registry_override
                                      : *SingletonAdapter<DeviceElementLinker>::instance();
}

// The predicate covers a stop that came before the wait and spurious wakeups. wait_for returns the
// predicate's value, so true means stopped: a stop during a 5 s pause returns false at once.
bool Commander::pause(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(stop_mutex);
  return !stop_signal.wait_for(lock, duration, [this] { return stopped.load(); });
}

// Builds the writer and the reader only, and always succeeds. If start() already ran, the reader
// starts here; otherwise start() starts it.
Result<> Commander::init(std::shared_ptr<grpc::ChannelInterface> channel) {
  state_writer = std::make_unique<LampConnectionStateWriter>(channel);
  config_reader =
      std::make_unique<CmdConfigReader>(channel, std::vector<uint32_t>{qx7::NOTIFY_CONFIG_UPDATE});
  if (!stopped.load()) config_reader->start();
  return Result<>();
}

// Up to timing().listen_tries attempts with listen_retry between them. For example, with 3 tries
// that all fail: try, pause, try, pause, try, then the error. A stop during a pause also ends in
// the error.
Result<> Commander::listen() {
  const int tries = timing().listen_tries;
  for (int attempt = 1; attempt <= tries; ++attempt) {
    if (stopped.load()) break;
    // A signal during start-up: thirty tries must not hold the daemon's stop.
    if (statehub_calls::shutdown_begun()) return Result<>::error(CANCELLED, "listening ended by shutdown");
    // CLOEXEC keeps the socket out of processes the daemon spawns.
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Result<>::error(SYSTEM_ERROR, "Error creating socket: " + error_text(errno));
    const int one = 1;
    // Lets a restarted daemon bind while old connections linger in TIME_WAIT; the result is not
    // checked.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    any.sin6_port = htons(kStationPort);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 && ::listen(fd, 4096) == 0) {
      listen_socket = fd;
      listening.store(true);
      log_message(LOG_NOTICE, "start listening socket");
      return Result<>();
    }
    // errno is saved before close(), which could overwrite it.
    const int err = errno;
    ::close(fd);
    log_message(LOG_WARNING, "listen on port %u failed: %s (retry %d/%d)", unsigned{kStationPort},
                error_text(err).c_str(), attempt, tries);
    // No pause after the last try: nothing follows it.
    if (attempt < tries && !pause(timing().listen_retry)) break;
  }
  return Result<>::error(SYSTEM_ERROR, "could not listen on port " + std::to_string(kStationPort));
}

// A running commander returns success unchanged. `stopped` is cleared before listen() so its stop
// check and pauses work; after a failure it is set again, so a later start() can retry and stop()
// stays a no-op.
Result<> Commander::start() {
  if (!stopped.load()) return Result<>();
  stopped.store(false);
  Result<> listened = listen();
  if (!listened.ok()) {
    log_message(listened.code == CANCELLED ? LOG_NOTICE : LOG_ERR, "Commander::start: %s", listened.message.c_str());
    stopped.store(true);
    return listened;
  }
  // The threads start only after listen_socket is set, because tcp_task reads it without a lock.
  udp_thread = std::thread(&Commander::udp_task, this);
  tcp_thread = std::thread(&Commander::tcp_task, this);
  watch_thread = std::thread(&Commander::watch_task, this);
  if (config_reader) config_reader->start();
  return Result<>();
}

Result<> Commander::stop() {
  if (stopped.load()) return Result<>();
  {
    // The flag is set under stop_mutex so a pause() between its predicate check and its wait
    // cannot miss the notification.
    std::lock_guard<std::mutex> lock(stop_mutex);
    stopped.store(true);
  }
  stop_signal.notify_all();
  listening.store(false);
  // Ends a blocked accept and a blocked receive.
  if (listen_socket >= 0) ::shutdown(listen_socket, SHUT_RDWR);
  if (int fd = udp_socket.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);

  if (watch_thread.joinable()) watch_thread.join();
  log_message(LOG_NOTICE, "Commander::stop: watch_task joined");
  if (tcp_thread.joinable()) tcp_thread.join();
  if (listen_socket >= 0) ::close(listen_socket);
  listen_socket = -1;
  log_message(LOG_NOTICE, "Commander::stop: tcp_task joined");
  if (udp_thread.joinable()) udp_thread.join();
  // exchange(-1) hands the descriptor to exactly one closer.
  if (int fd = udp_socket.exchange(-1); fd >= 0) ::close(fd);
  log_message(LOG_NOTICE, "Commander::stop: udp_task joined");
  if (config_reader) {
    config_reader->stop();
    log_message(LOG_NOTICE, "Commander::stop: config reader stopped");
  }

  // The connections' threads use the registry and the channel: they end
  // here, not whenever the last owner happens to go (the registry is
  // destroyed first at exit).
  std::vector<std::shared_ptr<Connection>> closing;
  {
    // The list is emptied under the lock and the connections are stopped after it is released.
    std::unique_lock<std::shared_mutex> lock(connections_lock);
    closing.swap(connections);
  }
  for (const std::shared_ptr<Connection>& connection : closing) connection->stop();
  return Result<>();
}

// Each accept gets a fresh Connection whose peer_address receives the peer. Errors pause
// accept_error_pause so a failing accept does not spin; the failure caused by stop()'s shutdown
// ends the loop.
void Commander::tcp_task() {
  if (listen_socket < 0) {
    log_message(LOG_ERR, "tcp_task: no listening socket");
    listening.store(false);
    return;
  }
  std::shared_ptr<grpc::ChannelInterface> channel;
  // Without a configuration reader the connections get an empty channel.
  if (config_reader) channel = config_reader->get_channel();
  while (!stopped.load()) {
    auto connection = std::make_shared<Connection>(channel, registry_override);
    socklen_t length = sizeof connection->peer_address;
    int fd = ::accept4(listen_socket, reinterpret_cast<sockaddr*>(&connection->peer_address),
                       &length, SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      connection.reset();
      // Checked first: after stop() the accept failure is expected and not logged.
      if (stopped.load()) break;
      log_message(LOG_ERR, "Error accepting socket: %s", error_text(err).c_str());
      pause(timing().accept_error_pause);
      continue;
    }
    // Any host can reach the port; a lamp is a link-local neighbour on the
    // lamp interface. Others would get the firmware pass phrase and could
    // make the station forget lamps.
    if (!is_lamp_peer(connection->peer_address)) {
      log_message(LOG_WARNING, "refusing connection from %s: not a link-local peer on %s",
                  address_text(connection->peer_address).c_str(), kLampInterface);
      ::close(fd);
      continue;
    }
    set_lamp_socket_options(fd);
    accept_lamp(connection, fd);
  }
  listening.store(false);
}

// Order: start the connection, which yields the lamp's record, normalise the firmware version,
// register, give the connection its identity, link it under the MAC, own it, then report it bound.
// A failed start drops the connection before anything is registered.
void Commander::accept_lamp(const std::shared_ptr<Connection>& connection, int fd) {
  Result<LampRecord> bound = connection->start(fd);
  if (!bound.ok()) {
    log_message(LOG_ERR, "Error starting connection thread: %s", bound.message.c_str());
    return;
  }
  LampRecord record = *bound.value;
  log_message(LOG_INFO, "ID: %u, version: %s, lla: %s ", record.lamp_id(),
              record.firmware_version().c_str(), record.lamp_lla().c_str());
  const std::string version = fix_firmware_version(record.firmware_version());
  record.set_firmware_version(version);
  // A comparison result of 1 or more registers the lamp as needing an update.
  const bool needs_update = compare_firmware_version(version) >= 1;
  log_message(LOG_NOTICE, needs_update ? "firmware version is old" : "firmware version is latest");

  Result<uint32_t> registered = registry().register_device(record, needs_update);
  log_message(LOG_NOTICE, "generate detect id");
  if (!registered.ok() && !ended_by_shutdown(registered.code)) {
    log_message(LOG_ERR, "Error registering device: %s", registered.message.c_str());
  }
  // The id comes with a failed report too.
  const uint32_t detect_id = registered.value.value_or(0);
  // A nonzero parent field in the record makes the connection a parent.
  connection->set_identity(detect_id, record.parent() != 0);
  registry().link_connection(record.mac(), connection);
  {
    std::unique_lock<std::shared_mutex> lock(connections_lock);
    connections.push_back(connection);
  }
  const qx7::LampConnectionState state = connection_state(detect_id, record.lamp_id(), kStateBound);
  // A connect request waiting for this detect id is answered with the bound state; otherwise the
  // state is written as a plain report.
  if (!report_connection_state(state)) {
    log_message(LOG_NOTICE, "tcp create connection done.");
    if (state_writer) state_writer->write(state);
  }
}

// The token is removed under pending_mutex, so each request is answered at most once, and the
// reply is written outside the lock with result code 0.
bool Commander::report_connection_state(const qx7::LampConnectionState& state) {
  uint32_t token = 0;
  {
    std::lock_guard<std::mutex> lock(pending_mutex);
    auto it = pending_requests.find(state.detect_id());
    if (it == pending_requests.end()) return false;
    token = it->second;
    pending_requests.erase(it);
  }
  if (state_writer) state_writer->write_reply(state, token, 0);
  return true;
}

// An empty state carrying only the token and the result code.
void Commander::answer_request(uint32_t request_token, uint32_t result_code) {
  if (state_writer) {
    state_writer->write_reply(qx7::LampConnectionState(), request_token, result_code);
  }
}

// Every watch_interval, under the exclusive connections_lock, removes each connection in the
// Disconnected state, reports it, and unregisters its detect id; accept_lamp's push_back waits
// meanwhile.
void Commander::watch_task() {
  while (!stopped.load()) {
    {
      std::unique_lock<std::shared_mutex> lock(connections_lock);
      for (auto it = connections.begin(); it != connections.end();) {
        if ((*it)->get_state() != ConnectionState::Disconnected) {
          ++it;
          continue;
        }
        std::shared_ptr<Connection> connection = std::move(*it);
        it = connections.erase(it);
        log_message(LOG_NOTICE, "lamp: %s is disconnected", connection->peer_address_text().c_str());
        const uint32_t detect_id = connection->get_detect_id();
        const qx7::LampConnectionState state = connection_state(detect_id, 0, kStateDisconnected);
        if (!report_connection_state(state) && state_writer) state_writer->write(state);
        connection.reset();

        // By detect id: the lamp may have registered again meanwhile under
        // its MAC, and that newer registration and connection must stay.
        Result<LampRecord> record = registry().get_device(detect_id);
        // A detect id no longer registered is only logged; nothing is unregistered for it.
        if (!record.ok()) {
          log_message(LOG_ERR, "Error getting device: %s", record.message.c_str());
          continue;
        }
        log_unregister_failure(registry().unregister_device_by_id(detect_id));
      }
    }
    // A stop ends the loop without waiting out the interval.
    if (!pause(timing().watch_interval)) break;
  }
}

// An unknown id is answered with code 1. Otherwise ImStation goes to the lamp's link-local
// address, and the answer follows when accept_lamp reports that detect id bound.
Result<> Commander::connect_lamp(uint32_t id, uint32_t request_token) {
  Result<LampRecord> record = registry().get_device(id);
  if (!record.ok()) {
    answer_request(request_token, kReplyUnknownLamp);
    return without_value(record);
  }
  return send_for_request(id, request_token,
                          [&] { return send_imstation(record.value->lamp_lla()); });
}

// After a successful send, the answer comes when the watch task reports this detect id
// disconnected.
Result<> Commander::disconnect_lamp(uint32_t id, uint32_t request_token) {
  Result<std::weak_ptr<Connection>> link = registry().get_connection(id);
  if (!link.ok()) {
    answer_request(request_token, kReplyUnknownLamp);
    return without_value(link);
  }
  std::shared_ptr<Connection> connection = link.value->lock();
  if (!connection) {
    answer_request(request_token, kReplyGone);
    return Result<>::error(NOT_FOUND, "connection is already disconnected.");
  }
  return send_for_request(id, request_token, [&] {
    return connection->send_command(kFrameDisconnectRequest, nullptr, 0);
  });
}

// The token is stored before sending so a state report that arrives during the send still finds
// it. A failed send withdraws it and answers with code 6.
Result<> Commander::send_for_request(uint32_t id, uint32_t request_token,
                                     const std::function<Result<>()>& send) {
  {
    std::lock_guard<std::mutex> lock(pending_mutex);
    pending_requests[id] = request_token;
  }
  Result<> sent = send();
  if (!sent.ok()) {
    {
      std::lock_guard<std::mutex> lock(pending_mutex);
      pending_requests.erase(id);
    }
    answer_request(request_token, kReplySendFailed);
  }
  return sent;
}
