// The discovery task and the two station records it and the control
// receiver send.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commander.h"
#include "commander_util.h"
#include "connection.h"
#include "daemon_log.h"
#include "device_element_linker.h"
#include "lamp_discovery.h"
#include "timing.h"
#include "wire_protocol.h"

namespace {

// Readable text for an errno value, used in error messages and logs.
std::string error_text(int err) { return std::strerror(err); }

// Each datagram is read into a buffer of this size; for a datagram socket, any bytes beyond it are
// discarded by recvfrom.
constexpr size_t kReceiveBufferSize = 128;

Result<> send_failure(int err) {
  return Result<>::error(SYSTEM_ERROR, "failed sending data: " + error_text(err));
}

// 0, or the error number.
int send_record(int fd, const DiscoveryRecord& record, const sockaddr_in6& to) {
  // Only a send of the whole record counts as success; a shorter datagram would be a truncated
  // record.
  ssize_t sent = ::sendto(fd, record.bytes.data(), record.bytes.size(), MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (sent == static_cast<ssize_t>(record.bytes.size())) return 0;
  // A failed send returns errno, and a short send is reported as EMSGSIZE, so callers see one
  // nonzero error code either way.
  return sent < 0 ? errno : EMSGSIZE;
}

// [ff12::1111:1234]:4410 on "eth0".
sockaddr_in6 group_address() {
  // Built from the group text, the index of the lamp interface and the discovery port; the scope
  // id ties the multicast address to that interface.
  return *ipv6_socket_address(Commander::multicast_group, lamp_interface_index(), kDiscoveryPort);
}

}  // namespace

// The lock is needed because udp_task writes the address while the control receiver's handlers
// read it to build replies.
std::string Commander::get_station_lla() const {
  std::lock_guard<std::mutex> lock(station_lla_mutex);
  return station_lla;
}

void Commander::set_station_lla(const std::string& text) {
  std::lock_guard<std::mutex> lock(station_lla_mutex);
  station_lla = text;
}

// Unicasts the station record to one lamp from a fresh socket. An address that cannot be parsed
// gives EINVAL, and a missing interface gives ENODEV. The socket is closed before the send result
// is checked, so it is released on failure too.
Result<> Commander::send_imstation(const std::string& lamp_lla) {
  std::optional<sockaddr_in6> to = ipv6_socket_address(lamp_lla, 0, kDiscoveryPort);
  if (!to) return send_failure(EINVAL);
  // A link-local address needs a scope id, so the reply is pinned to the lamp interface.
  to->sin6_scope_id = lamp_interface_index();
  if (to->sin6_scope_id == 0) return send_failure(ENODEV);
  const DiscoveryRecord reply = make_imstation_reply(get_station_lla());
  int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return send_failure(errno);
  const int err = send_record(fd, reply, *to);
  ::close(fd);
  if (err != 0) return send_failure(err);
  return Result<>();
}

// Multicasts the announce on the socket opened by udp_task, so any lamp in the group can answer; a
// failed link-local lookup stops it before any send.
Result<> Commander::search_devices(uint32_t /*lamp_id: every lamp is asked*/) {
  sockaddr_in6 own{};
  if (get_link_local_address(&own) != 0) {
    return Result<>::error(SYSTEM_ERROR, "Error getting my link local address");
  }
  // Before the discovery task has its socket this fails (bad descriptor).
  const int err =
      send_record(udp_socket.load(), make_imstation_announce(get_station_lla()), group_address());
  if (err != 0) return send_failure(err);
  return Result<>();
}

// Builds the socket that both sends announces and receives lamp records on the discovery port.
// Each failing step goes through fail, which closes the descriptor so nothing leaks, and the error
// text names the step.
Result<int> Commander::open_discovery_socket() {
  int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Result<int>::error(SYSTEM_ERROR, "socket: " + error_text(errno));
  auto fail = [fd](const char* step, int err) {
    ::close(fd);
    return Result<int>::error(SYSTEM_ERROR, step + error_text(err));
  };
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_any;
  any.sin6_port = htons(kDiscoveryPort);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return fail("bind: ", errno);
  // Without "eth0" the socket would send and listen wherever the routes
  // say: the steps that need the interface fail instead.
  const unsigned index = lamp_interface_index();
  if (index == 0) return fail("setsockopt IPV6_MULTICAST_IF: ", ENODEV);
  if (setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) != 0) {
    return fail("setsockopt IPV6_MULTICAST_IF: ", errno);
  }
  const int hops = 1;
  // A hop limit of 1 keeps the announce on the local link.
  if (setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops) != 0) {
    return fail("setsockopt IPV6_MULTICAST_HOPS: ", errno);
  }
  ipv6_mreq membership{};
  inet_pton(AF_INET6, multicast_group, &membership.ipv6mr_multiaddr);
  membership.ipv6mr_interface = index;
  // Joins the group on the lamp interface only, so records from lamps arrive on this socket.
  if (setsockopt(fd, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
    return fail("setsockopt IPV6_ADD_MEMBERSHIP: ", errno);
  }
  const int loop = 0;  // the station does not hear its own announce
  if (setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &loop, sizeof loop) != 0) {
    return fail("setsockopt IPV6_MULTICAST_LOOP: ", errno);
  }
  const int one = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    return fail("setsockopt SO_REUSEADDR: ", errno);
  }
  return Result<int>::ok_with(fd);
}

// Runs until stopped, in a fixed order: open the socket, wait for a link-local address, send the
// first announce, publish the descriptor, then receive lamp records. Each of the first three steps
// retries after discovery_retry; if pause reports a stop, the task returns and closes the
// descriptor it has not yet published.
void Commander::udp_task() {
  int fd = -1;
  for (;;) {
    if (stopped.load()) return;
    Result<int> opened = open_discovery_socket();
    if (opened.ok()) {
      fd = *opened.value;
      log_message(LOG_NOTICE, "created multicast socket");
      break;
    }
    log_message(LOG_ERR, "Error creating multicast socket: %s", opened.message.c_str());
    if (!pause(timing().discovery_retry)) return;
  }
  auto give_up = [fd] { ::close(fd); };

  sockaddr_in6 own{};
  while (get_link_local_address(&own) != 0) {
    log_message(LOG_ERR, "Error getting link local address");
    if (!pause(timing().discovery_retry)) return give_up();
  }
  const std::string own_text = address_text(own);
  const DiscoveryRecord announce = make_imstation_announce(own_text);
  // The address is stored before the announce goes out, so an answer from a lamp finds it set when
  // send_imstation builds its reply.
  set_station_lla(own_text);
  // Repeats until send_record returns 0.
  while (int err = send_record(fd, announce, group_address())) {
    log_message(LOG_ERR, "failed sending data: %s", error_text(err).c_str());
    if (!pause(timing().discovery_retry)) return give_up();
  }

  // From here on stop() shuts the socket down and closes it.
  udp_socket.store(fd);
  // The receive timeout turns a quiet socket into EAGAIN, so the loop comes back to check stopped;
  // for example, 2500 ms gives tv_sec 2 and tv_usec 500000.
  const auto timeout = timing().discovery_receive_timeout;
  timeval receive_timeout{};
  receive_timeout.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  receive_timeout.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive_timeout, sizeof receive_timeout);

  while (!stopped.load()) {
    uint8_t buffer[kReceiveBufferSize] = {};
    sockaddr_in6 source{};
    socklen_t source_length = sizeof source;
    ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&source),
                             &source_length);
    if (got < 0) {
      // A timeout or an interrupted call only leads to another look at stopped.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      log_message(LOG_ERR, "failed receiving data: %s", error_text(errno).c_str());
      // Any other receive error ends the task; the published descriptor is left for stop() to
      // close.
      return;
    }
    // An empty datagram carries no record and is skipped.
    if (got == 0) continue;
    handle_imlamp(buffer, static_cast<size_t>(got), source);
  }
}

// Checks a received lamp record step by step: parse it, log it, filter it by the Ethernet id
// range, require an address, hand lamps already registered to drop_reannounced_lamp, match the
// sender against the named address, wait for listening, then reply. Any failed step drops the
// record without an answer.
void Commander::handle_imlamp(const uint8_t* data, size_t size, const sockaddr_in6& source) {
  std::optional<DiscoveryRecord> record = read_imlamp(data, size);
  if (!record) return;
  const LampRecord lamp = record->lamp_record();
  const std::string lla = lamp.lamp_lla();
  const std::string mac = lamp.mac();
  log_message(LOG_NOTICE, "found lamp, lla: %s, mac: %s. ID: %d, version: %s", lla.c_str(),
              mac.c_str(), static_cast<int>(lamp.lamp_id()), lamp.firmware_version().c_str());

  uint32_t range_type = 0;
  // Without a config reader the range type stays 0; ethernet_range_admits decides what that
  // admits.
  if (config_reader) range_type = config_reader->get_ethernet_lamp_id_range().value->type();
  if (!ethernet_range_admits(range_type, lamp.lamp_id())) return;
  if (lla.empty()) {
    log_message(LOG_NOTICE, "ImLamp without lla from %s, waiting for the next announce", mac.c_str());
    return;
  }

  // A record from a MAC that is already registered is never answered; it may only end that lamp's
  // existing connection.
  if (registry().has_device(mac).ok()) {
    drop_reannounced_lamp(mac, source);
    return;
  }
  // The reply goes to the address the record names: only a lamp that sent
  // from that address on "eth0" is answered.
  std::optional<sockaddr_in6> named = ipv6_socket_address(lla, lamp_interface_index(), 0);
  if (!named || !same_host(*named, source)) {
    log_message(LOG_WARNING, "ImLamp naming %s came from %s, ignoring it", lla.c_str(),
                address_text(source).c_str());
    return;
  }
  // Records that arrive before listening is set are dropped; the lamp's next announce is handled
  // again from the start.
  if (!listening.load()) {
    log_message(LOG_WARNING, "not listening yet, ignoring ImLamp from %s", lla.c_str());
    return;
  }
  log_message(LOG_NOTICE, "connection type: Ethernet");
  Result<> sent = send_imstation(lla);
  if (!sent.ok()) {
    log_message(LOG_WARNING, "Error sending imstation to %s: %s", lla.c_str(), sent.message.c_str());
  }
}

// Ends a registered lamp's connection and its registration when the lamp announces itself again.
// connections_lock is held exclusively for the whole lookup and teardown. A failed lookup anywhere
// along MAC, detect id, connection and live pointer leaves from_peer false, so the record is
// ignored.
void Commander::drop_reannounced_lamp(const std::string& mac, const sockaddr_in6& source) {
  std::unique_lock<std::shared_mutex> lock(connections_lock);
  // Only the lamp itself may end its connection: the datagram must come
  // from the kernel-reported peer of that connection, not merely name it.
  bool from_peer = false;
  if (Result<uint32_t> id = registry().get_detect_id(mac); id.ok()) {
    if (Result<std::weak_ptr<Connection>> link = registry().get_connection(*id.value); link.ok()) {
      if (std::shared_ptr<Connection> connection = link.value->lock()) {
        from_peer = same_host(connection->peer_address, source);
      }
    }
  }
  if (!from_peer) {
    log_message(LOG_WARNING, "ImLamp for registered %s came from %s, not its connection; ignoring it",
                mac.c_str(), address_text(source).c_str());
    return;
  }
  // Closing the connection comes first, then unregistering; the unregistering runs even if the
  // close failed.
  Result<> closed = registry().close_connection(mac);
  if (!closed.ok()) log_message(LOG_ERR, "Error closing connection: %s", closed.message.c_str());
  log_unregister_failure(registry().unregister_device(mac));
}
