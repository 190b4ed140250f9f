/*
 * Runs the simulated lamps. One UDP socket listens on the discovery group, each lamp opens its own
 * TCP connection to a station, and run polls these together with a signalfd and the command input.
 * Idle lamps announce on a timer, and idle or held lamps also answer a station announce. A station
 * reply sent to a lamp's address starts a nonblocking connect. When the connect completes, a bind
 * record is sent, and a bind reply equal to a default BindReply makes the lamp bound; after that,
 * frames are cut from a per-lamp inbox and answered according to its firmware mode. close_tcp puts
 * a lamp back to idle or held, and every event is printed as one line headed by the lamp name or
 * "-".
 */
#include "simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lamp_payloads.h"
#include "lamp_socket.h"
#include "wire_bytes.h"

namespace lampsim {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Station frames are at most a firmware chunk; anything far larger is garbage.
constexpr uint32_t kMaxStationPayload = 1 << 16;
// A write that cannot finish within two seconds closes the lamp's connection (see send_bytes).
constexpr auto kSendDeadline = 2s;
// Bound lamps that are not silent ping once per interval.
constexpr auto kPingInterval = 1s;

std::string address_text(const in6_addr& a) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &a, text, sizeof text);
  return text;
}

sockaddr_in6 link_address(const in6_addr& a, unsigned scope, uint16_t port) {
  sockaddr_in6 s{};
  s.sin6_family = AF_INET6;
  s.sin6_addr = a;
  s.sin6_port = htons(port);
  s.sin6_scope_id = scope;
  return s;
}

// Picks the first link-local IPv6 address on the named interface in getifaddrs order; returns
// false if there is none or the list cannot be read.
bool first_link_local(const std::string& interface_name, in6_addr& out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET6) continue;
    if (interface_name != i->ifa_name) continue;
    const in6_addr& a = reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr;
    if (IN6_IS_ADDR_LINKLOCAL(&a)) {
      out = a;
      found = true;
    }
  }
  freeifaddrs(list);
  return found;
}

const char* phase_name(Lamp::Phase p) {
  switch (p) {
    case Lamp::Phase::Idle: return "idle";
    case Lamp::Phase::Held: return "held";
    case Lamp::Phase::Connecting: return "connecting";
    case Lamp::Phase::Binding: return "binding";
    case Lamp::Phase::Bound: return "bound";
  }
  return "?";
}

// Held counts as unbound when answering station announces and replies, but only Idle lamps
// announce on the timer.
bool unbound(const Lamp& l) { return l.phase == Lamp::Phase::Idle || l.phase == Lamp::Phase::Held; }

}  // namespace

Simulator::Simulator(std::string interface_name, std::vector<LampConfig> configs, FILE* out,
                     bool log_pings)
    : interface_name(std::move(interface_name)), out(out), log_pings(log_pings) {
  for (LampConfig& c : configs) {
    Lamp l;
    l.config = std::move(c);
    lamps.push_back(std::move(l));
  }
}

// Announce sockets are closed right after each send, so only lamp sockets and the discovery socket
// remain here.
Simulator::~Simulator() {
  for (Lamp& l : lamps) {
    if (l.tcp >= 0) close(l.tcp);
  }
  if (udp >= 0) close(udp);
}

// Each line is flushed so a reader of the output sees every event at once.
void Simulator::say(const std::string& who, const std::string& text) {
  std::fprintf(out, "%s %s\n", who.c_str(), text.c_str());
  std::fflush(out);
}

bool Simulator::open(std::string& error) {
  // Index 0 means the name is unknown; the index is used below as the scope of every link-local
  // address.
  interface_index = if_nametoindex(interface_name.c_str());
  if (interface_index == 0) {
    error = "no interface " + interface_name;
    return false;
  }
  for (Lamp& l : lamps) {
    // "auto" takes the interface's first link-local address; any other text must parse as IPv6 and
    // be link-local, but it is not checked against the interface here.
    bool ok = l.config.lla == "auto" ? first_link_local(interface_name, l.address)
                                     : inet_pton(AF_INET6, l.config.lla.c_str(), &l.address) == 1;
    if (!ok || !IN6_IS_ADDR_LINKLOCAL(&l.address)) {
      error = "lamp " + l.config.name + ": no link-local address '" + l.config.lla + "' on " +
              interface_name;
      return false;
    }
    // The record carries the address text as the system writes it.
    l.config.lla = address_text(l.address);
  }
  // One socket bound to the discovery port on any address serves all lamps, and IPV6_RECVPKTINFO
  // reports each datagram's destination so a station reply can be matched to a lamp.
  udp = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int one = 1;
  sockaddr_in6 any = link_address(in6addr_any, 0, kDiscoveryPort);
  ipv6_mreq group{};
  inet_pton(AF_INET6, kDiscoveryGroup, &group.ipv6mr_multiaddr);
  group.ipv6mr_interface = interface_index;
  // If any step fails, udp may stay open; the destructor closes it.
  if (udp < 0 || setsockopt(udp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(udp, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
      setsockopt(udp, IPPROTO_IPV6, IPV6_RECVPKTINFO, &one, sizeof one) != 0 ||
      setsockopt(udp, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
    error = std::string("discovery socket: ") + std::strerror(errno);
    return false;
  }
  for (Lamp& l : lamps) {
    say(l.config.name, "ready lla=" + l.config.lla + " mac=" + l.config.mac + " id=" +
                           std::to_string(l.config.lamp_id) + " version=" + l.config.version +
                           (l.config.old_firmware ? " old=1" : ""));
  }
  return true;
}

// Sends one discovery record from the given address through a fresh socket bound to it, so the
// datagram's source is the lamp's or a forged address; that socket is closed whether or not the
// send worked.
void Simulator::announce(Lamp& lamp, const LampFields& fields, const char* what) {
  in6_addr from{};
  if (inet_pton(AF_INET6, fields.lamp_lla.c_str(), &from) != 1) {
    say(lamp.config.name, std::string("error ") + what + ": bad address " + fields.lamp_lla);
    return;
  }
  DiscoveryRecord record = make_lamp_discovery_record(kRecordImLamp, LampRecord::make(fields));
  // Old-firmware lamps send only the shorter record.
  size_t size = lamp.config.old_firmware ? kDiscoveryRecordMinSize : kDiscoveryRecordSize;
  int s = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // One hop keeps the record on the link, and turning loop off keeps this host's own discovery
  // socket from receiving it.
  int hops = 1, loop = 0;
  int index = static_cast<int>(interface_index);
  sockaddr_in6 source = link_address(from, interface_index, 0);
  sockaddr_in6 group = link_address(in6addr_any, interface_index, kDiscoveryPort);
  inet_pton(AF_INET6, kDiscoveryGroup, &group.sin6_addr);
  bool ok = s >= 0 && setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) == 0 &&
            setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops) == 0 &&
            setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &loop, sizeof loop) == 0 &&
            bind(s, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0 &&
            sendto(s, record.bytes.data(), size, 0, reinterpret_cast<sockaddr*>(&group),
                   sizeof group) == static_cast<ssize_t>(size);
  // errno is saved before close can change it.
  int err = errno;
  if (s >= 0) close(s);
  if (!ok) {
    say(lamp.config.name, std::string("error ") + what + ": " + std::strerror(err));
    return;
  }
  say(lamp.config.name, std::string(what) + " lla=" + fields.lamp_lla + " mac=" + fields.mac +
                            " id=" + std::to_string(fields.lamp_id) + " bytes=" + std::to_string(size));
}

void Simulator::receive_discovery() {
  uint8_t buffer[256];
  iovec io{buffer, sizeof buffer};
  sockaddr_in6 from{};
  alignas(cmsghdr) char control[256];
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = recvmsg(udp, &msg, MSG_DONTWAIT);
  // The socket is read without blocking, so a read with nothing waiting returns at once.
  if (n <= 0) return;
  in6_addr to{};
  // The last IPV6_PKTINFO gives the destination; without one, to stays the unspecified address,
  // which cannot equal a lamp's link-local address.
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      to = info.ipi6_addr;
    }
  }
  const std::string sender = address_text(from.sin6_addr);
  if (n < 8) {
    say("-", "discovery garbage from=" + sender + " bytes=" + std::to_string(n));
    return;
  }
  // Station records carry no lamp part; complete them like lamp records.
  DiscoveryRecord record;
  // A longer datagram is cut to the record size, and a shorter one leaves the rest of the record
  // at its default bytes.
  std::memcpy(record.bytes.data(), buffer, std::min<size_t>(static_cast<size_t>(n), kDiscoveryRecordSize));
  const uint32_t type = record.record_type();
  std::string station = record.station_lla();
  if (station.size() >= kStationLlaSize) station.resize(kStationLlaSize - 1);
  // A station announce makes every idle or held lamp announce at once.
  if (type == kRecordImstationAnnounce) {
    say("-", "imstation-announce from=" + sender + " station=" + station);
    for (Lamp& l : lamps) {
      if (unbound(l)) announce(l, l.config.fields(), "announce");
    }
    return;
  }
  if (type != kRecordImstationReply) {
    say("-", "discovery type=" + std::to_string(type) + " from=" + sender + " ignored");
    return;
  }
  // The first unbound lamp whose address equals the datagram's destination takes the reply; lamps
  // that are connecting or bound ignore further replies.
  auto lamp = std::find_if(lamps.begin(), lamps.end(), [&](const Lamp& l) {
    return unbound(l) && std::memcmp(&l.address, &to, sizeof to) == 0;
  });
  if (lamp == lamps.end()) {
    say("-", "imstation-reply from=" + sender + " to=" + address_text(to) + " station=" + station +
                 " no idle lamp there");
    return;
  }
  say(lamp->config.name, "imstation-reply from=" + sender + " station=" + station);
  // An empty station field falls back to the sender's address.
  lamp->station = station.empty() ? sender : station;
  connect(*lamp);
}

// Starts a nonblocking connect from the lamp's own address to the station port; completion shows
// up as POLLOUT in run and is finished by connected.
void Simulator::connect(Lamp& lamp) {
  in6_addr station{};
  if (inet_pton(AF_INET6, lamp.station.c_str(), &station) != 1) {
    say(lamp.config.name, "error connect: bad station address " + lamp.station);
    return;
  }
  lamp.tcp = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in6 source = link_address(lamp.address, interface_index, 0);
  sockaddr_in6 target = link_address(station, interface_index, kStationPort);
  // EINPROGRESS is the normal result of a nonblocking connect; any other failure closes the lamp
  // through close_tcp.
  if (lamp.tcp < 0 || bind(lamp.tcp, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      (::connect(lamp.tcp, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 &&
       errno != EINPROGRESS)) {
    close_tcp(lamp, std::string("connect: ") + std::strerror(errno));
    return;
  }
  lamp.phase = Lamp::Phase::Connecting;
  say(lamp.config.name, "connecting station=" + lamp.station);
}

void Simulator::connected(Lamp& lamp) {
  int err = 0;
  socklen_t len = sizeof err;
  // SO_ERROR tells whether the nonblocking connect succeeded.
  getsockopt(lamp.tcp, SOL_SOCKET, SO_ERROR, &err, &len);
  if (err != 0) {
    close_tcp(lamp, std::string("connect: ") + std::strerror(err));
    return;
  }
  lamp.phase = Lamp::Phase::Binding;
  // The inbox is emptied so the bind reply is read from its first byte.
  lamp.inbox.clear();
  DiscoveryRecord bind = make_lamp_discovery_record(kRecordBind, LampRecord::make(lamp.config.fields()));
  size_t size = lamp.config.old_firmware ? kDiscoveryRecordMinSize : kDiscoveryRecordSize;
  // The bind record is cut to the size for the lamp's firmware generation, as for announces.
  if (send_bytes(lamp, std::vector<uint8_t>(bind.bytes.begin(), bind.bytes.begin() + size))) {
    say(lamp.config.name, "bind bytes=" + std::to_string(size));
  }
}

bool Simulator::send_bytes(Lamp& lamp, const std::vector<uint8_t>& bytes) {
  if (lamp.tcp < 0) return false;
  // write_all takes an absolute deadline; a nonzero result is shown as error text, and the
  // connection is closed.
  int err = write_all(lamp.tcp, bytes.data(), bytes.size(), Clock::now() + kSendDeadline);
  if (err != 0) {
    close_tcp(lamp, std::string("send: ") + std::strerror(err));
    return false;
  }
  return true;
}

void Simulator::reply(Lamp& lamp, uint32_t type, uint32_t arg) {
  // A silent lamp sends no replies, so the station sees its requests go unanswered.
  if (lamp.silent) return;
  if (send_bytes(lamp, lamp_frame(type, arg, {}))) {
    say(lamp.config.name, "sent type=" + std::to_string(type) + " arg=" + std::to_string(arg) + " size=0");
  }
}

void Simulator::close_tcp(Lamp& lamp, const std::string& reason, Lamp::Phase next) {
  if (lamp.tcp >= 0) close(lamp.tcp);
  lamp.tcp = -1;
  lamp.inbox.clear();
  lamp.phase = next;
  // The announce timer restarts at the close, so an idle lamp waits a full interval before
  // announcing again.
  lamp.next_announce = Clock::now() + std::chrono::milliseconds(lamp.config.announce_ms);
  say(lamp.config.name, "closed reason=" + reason);
}

void Simulator::receive_tcp(Lamp& lamp) {
  uint8_t buffer[8192];
  ssize_t n = recv(lamp.tcp, buffer, sizeof buffer, MSG_DONTWAIT);
  // EAGAIN and EINTR leave the lamp as it is; end of stream or any other error closes it.
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    close_tcp(lamp, n == 0 ? "station closed" : std::string("recv: ") + std::strerror(errno));
    return;
  }
  lamp.inbox.insert(lamp.inbox.end(), buffer, buffer + n);
  // While binding, the first kBindReplySize bytes are the bind reply and must equal a
  // default-constructed BindReply, or the connection is closed; bytes after it stay in the inbox
  // and are parsed as frames below.
  if (lamp.phase == Lamp::Phase::Binding) {
    if (lamp.inbox.size() < kBindReplySize) return;
    BindReply got = BindReply::decode(lamp.inbox.data());
    std::string bytes = hex(lamp.inbox.data(), kBindReplySize);
    lamp.inbox.erase(lamp.inbox.begin(), lamp.inbox.begin() + kBindReplySize);
    if (!(got == BindReply{})) {
      close_tcp(lamp, "bad bind reply " + bytes);
      return;
    }
    lamp.phase = Lamp::Phase::Bound;
    lamp.next_ping = Clock::now();
    say(lamp.config.name, "bound reply=" + bytes);
  }
  // Whole frames are taken off one at a time, and a partial frame waits for more data; the loop
  // stops if handling a frame closed the socket.
  while (lamp.tcp >= 0 && lamp.inbox.size() >= kFrameHeaderSize) {
    FrameHeader header = FrameHeader::decode(lamp.inbox.data());
    // A declared size over 65536 bytes closes the connection instead of waiting for bytes that may
    // never come.
    if (header.payload_size > kMaxStationPayload) {
      close_tcp(lamp, "frame type=" + std::to_string(header.type) + " declares " +
                          std::to_string(header.payload_size) + " bytes");
      return;
    }
    size_t total = kFrameHeaderSize + header.payload_size;
    if (lamp.inbox.size() < total) return;
    // The frame is copied out before the inbox is erased, so the payload pointer given to
    // handle_frame stays valid.
    std::vector<uint8_t> frame(lamp.inbox.begin(), lamp.inbox.begin() + total);
    lamp.inbox.erase(lamp.inbox.begin(), lamp.inbox.begin() + total);
    handle_frame(lamp, header, frame.data() + kFrameHeaderSize);
  }
}

void Simulator::handle_frame(Lamp& lamp, const FrameHeader& h, const uint8_t* payload) {
  // When set, the observer sees every frame before logging and replies.
  if (frame_observer) frame_observer(lamp, h, payload);
  // Pings are logged only while log_pings is on; --quiet-pings turns it off.
  if (h.type != kFramePing || log_pings) {
    std::string text = "frame type=" + std::to_string(h.type) + " arg=" + std::to_string(h.arg) +
                       " size=" + std::to_string(h.payload_size);
    std::string fields = describe_station_frame(h.type, payload, h.payload_size);
    say(lamp.config.name, fields.empty() ? text : text + " " + fields);
  }
  // Ignore matches no branch below, so the lamp logs firmware frames but never answers them;
  // NotRequired answers only the required-update frame.
  const FirmwareMode mode = lamp.firmware_mode;
  switch (h.type) {
    case kFrameRequiredUpdate:
      // The announced size is read only from a payload of the expected size; otherwise each later
      // chunk reports 100.
      lamp.image.begin(h.payload_size == kRequiredUpdatePayloadSize
                           ? wire::get_u32le(payload + kRequiredFileSizeOffset)
                           : 0);
      if (mode == FirmwareMode::Normal) reply(lamp, kFrameUpdateFirmwareRequired, 0);
      if (mode == FirmwareMode::NotRequired) reply(lamp, kFrameUpdateFirmwareNotRequired, 0);
      if (mode == FirmwareMode::Fail) reply(lamp, kFrameUpdateFirmwareFailed, 0);
      break;
    case kFrameFirmwareChunk: {
      // A chunk with no preceding required-update frame starts an image of unknown size.
      if (!lamp.image.started()) lamp.image.begin(0);
      uint32_t progress = lamp.image.add_chunk(payload, h.payload_size);
      if (mode == FirmwareMode::Normal) reply(lamp, kFrameUpdateFirmwareContinued, progress);
      if (mode == FirmwareMode::Fail) reply(lamp, kFrameUpdateFirmwareFailed, 0);
      break;
    }
    case kFrameFirmwareEnd:
      // The image is hashed and reset at the end frame in every mode.
      say(lamp.config.name, "firmware size=" + std::to_string(lamp.image.size()) +
                                " sha256=" + lamp.image.sha256_hex());
      lamp.image.reset();
      if (mode == FirmwareMode::Normal) reply(lamp, kFrameUpdateFirmwareSuccess, 0);
      if (mode == FirmwareMode::Fail) reply(lamp, kFrameUpdateFirmwareFailed, 0);
      break;
    case kFrameDisconnectRequest:
      // Asked to go: stay away until the station calls again.
      close_tcp(lamp, "disconnect requested", Lamp::Phase::Held);
      break;
    default:
      break;
  }
}

void Simulator::timers() {
  const auto now = Clock::now();
  for (Lamp& l : lamps) {
    // next_ping is set to now when binding completes, so the first ping goes out on the next timer
    // pass.
    if (l.phase == Lamp::Phase::Bound && !l.silent && now >= l.next_ping) {
      l.next_ping = now + kPingInterval;
      send_bytes(l, lamp_frame(kFrameLampPing, 0, {}));
    }
    // announce_ms 0 turns timed announces off; held lamps wait for a station announce or a
    // reconnect command.
    if (l.phase == Lamp::Phase::Idle && l.config.announce_ms > 0 && now >= l.next_announce) {
      l.next_announce = now + std::chrono::milliseconds(l.config.announce_ms);
      announce(l, l.config.fields(), "announce");
    }
  }
}

// Runs one verb on one lamp. false means the words do not form a valid command, and command then
// stops without reaching the remaining lamps.
bool Simulator::lamp_command(Lamp& lamp, const std::vector<std::string>& w) {
  const std::string& verb = w[1];
  const std::string& name = lamp.config.name;
  auto need_link = [&] {
    // A socket that is still connecting does not count as a link.
    if (lamp.tcp >= 0 && lamp.phase != Lamp::Phase::Connecting) return true;
    say(name, "error " + verb + ": not connected");
    return false;
  };
  if (verb == "announce" && w.size() == 2) {
    announce(lamp, lamp.config.fields(), "announce");
  } else if (verb == "forge" && (w.size() == 4 || w.size() == 5)) {
    LampFields f = lamp.config.fields();
    f.mac = w[2];
    f.lamp_lla = w[3];
    if (w.size() == 5) {
      auto id = parse_u32(w[4]);
      // A bad id rejects the whole command.
      if (!id) return false;
      f.lamp_id = *id;
    }
    announce(lamp, f, "forge");
  } else if ((verb == "frame" && w.size() >= 3 && w.size() <= 6) || (verb == "forget" && w.size() == 3)) {
    // forget sends the forget-lamp frame with the word's bytes as payload. frame takes a type, an
    // optional arg (default 0), an optional payload ("-" for none) and an optional size=N; "L
    // frame 5 0 0a0b size=4" sends 2 payload bytes under a header claiming 4.
    uint32_t type = kFrameForgetLamp, arg = 0;
    std::vector<uint8_t> payload;
    std::optional<uint32_t> declared;
    if (verb == "forget") {
      payload.assign(w[2].begin(), w[2].end());
    } else {
      auto t = parse_u32(w[2]);
      auto a = w.size() > 3 ? parse_u32(w[3]) : std::optional<uint32_t>(0);
      std::optional<std::vector<uint8_t>> p = std::vector<uint8_t>();
      if (w.size() > 4 && w[4] != "-") p = parse_payload(w[4]);
      if (w.size() > 5) {
        if (w[5].rfind("size=", 0) != 0) return false;
        declared = parse_u32(w[5].substr(5));
        if (!declared) return false;
      }
      if (!t || !a || !p) return false;
      type = *t;
      arg = *a;
      payload = *p;
    }
    // Words are checked before the link, so a malformed command is reported as bad even when the
    // lamp is not connected.
    if (!need_link()) return true;
    std::vector<uint8_t> bytes = lamp_frame(type, arg, payload, declared);
    if (send_bytes(lamp, bytes)) {
      say(name, "sent type=" + std::to_string(type) + " arg=" + std::to_string(arg) +
                    " size=" + std::to_string(declared.value_or(static_cast<uint32_t>(payload.size()))));
    }
  } else if (verb == "stop-reading" || verb == "resume-reading") {
    // stop-reading takes the socket out of poll, so incoming data and hang-ups go unnoticed until
    // resume-reading.
    lamp.reading = verb == "resume-reading";
    say(name, "ok " + verb);
  } else if (verb == "silent" || verb == "talk") {
    lamp.silent = verb == "silent";
    say(name, "ok " + verb);
  } else if (verb == "disconnect" && w.size() == 2) {
    // A held lamp stops timed announces until a station announce or a reconnect.
    if (lamp.tcp >= 0) close_tcp(lamp, "told to disconnect", Lamp::Phase::Held);
    else lamp.phase = Lamp::Phase::Held;
  } else if (verb == "reconnect" && w.size() == 2) {
    if (lamp.station.empty()) {
      say(name, "error reconnect: no station known yet");
      return true;
    }
    // Any current connection is closed before a new connect to the last known station.
    if (lamp.tcp >= 0) close_tcp(lamp, "told to reconnect");
    connect(lamp);
  } else if (verb == "fw-mode" && w.size() == 3) {
    const std::pair<const char*, FirmwareMode> modes[] = {{"normal", FirmwareMode::Normal},
                                                          {"fail", FirmwareMode::Fail},
                                                          {"not-required", FirmwareMode::NotRequired},
                                                          {"ignore", FirmwareMode::Ignore}};
    auto m = std::find_if(std::begin(modes), std::end(modes), [&](const auto& p) { return w[2] == p.first; });
    if (m == std::end(modes)) return false;
    lamp.firmware_mode = m->second;
    say(name, "ok fw-mode " + w[2]);
  } else {
    return false;
  }
  return true;
}

void Simulator::command(const std::string& line) {
  std::vector<std::string> w = split_words(line);
  // split_words yields only nonblank words, so w[0][0] exists; lines starting with # are ignored.
  if (w.empty() || w[0][0] == '#') return;
  if (w[0] == "quit" && w.size() == 1) {
    quit = true;
    return;
  }
  if (w[0] == "list" && w.size() == 1) {
    for (const Lamp& l : lamps) {
      say(l.config.name, std::string("state phase=") + phase_name(l.phase) +
                             " reading=" + (l.reading ? "1" : "0") + " silent=" + (l.silent ? "1" : "0") +
                             " station=" + (l.station.empty() ? "-" : l.station));
    }
    return;
  }
  if (w.size() < 2) {
    say("-", "error bad command: " + line);
    return;
  }
  bool any = false;
  for (Lamp& l : lamps) {
    // "*" runs the command on every lamp in order; the first lamp that rejects it stops the rest,
    // after earlier lamps may already have acted.
    if (w[0] != "*" && w[0] != l.config.name) continue;
    any = true;
    if (!lamp_command(l, w)) {
      say("-", "error bad command: " + line);
      return;
    }
  }
  if (!any) say("-", "error unknown lamp " + w[0]);
}

void Simulator::run(int command_fd) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // SIGINT and SIGTERM are blocked and read through a signalfd, so they end the loop between steps
  // instead of interrupting one.
  sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
  int sfd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
  std::string pending;
  // Every idle lamp is due to announce on the first timer pass.
  for (Lamp& l : lamps) l.next_announce = Clock::now();

  while (!quit) {
    std::vector<pollfd> fds;
    fds.push_back({sfd, POLLIN, 0});
    fds.push_back({udp, POLLIN, 0});
    // Once commands have ended, fd -1 makes poll skip this slot.
    fds.push_back({command_fd, static_cast<short>(command_fd >= 0 ? POLLIN : 0), 0});
    for (Lamp& l : lamps) {
      short events = 0;
      if (l.phase == Lamp::Phase::Connecting) events = POLLOUT;
      else if (l.tcp >= 0 && l.reading) events = POLLIN;
      // A lamp that is not reading must not even see a hang-up.
      fds.push_back({events != 0 ? l.tcp : -1, events, 0});
    }
    // The 50 ms timeout keeps the timers running when nothing arrives.
    if (poll(fds.data(), fds.size(), 50) < 0 && errno != EINTR) break;
    // A pending stop signal ends the loop.
    if (fds[0].revents & POLLIN) break;
    if (fds[1].revents & POLLIN) receive_discovery();
    // POLLHUP is included so that end of input from a closed writer reaches read.
    if (fds[2].revents & (POLLIN | POLLHUP)) {
      char buffer[4096];
      ssize_t n = read(command_fd, buffer, sizeof buffer);
      // End of input or a read error stops command reading; the lamps keep running.
      if (n <= 0) {
        command_fd = -1;  // commands ended; the lamps go on
      } else {
        pending.append(buffer, static_cast<size_t>(n));
        size_t nl;
        // Only complete lines are run, and a trailing partial line waits in pending; quit stops
        // the remaining lines.
        while ((nl = pending.find('\n')) != std::string::npos && !quit) {
          command(pending.substr(0, nl));
          pending.erase(0, nl + 1);
        }
      }
    }
    for (size_t i = 0; i < lamps.size(); ++i) {
      Lamp& l = lamps[i];
      short got = fds[3 + i].revents;
      // Slots follow lamp order; the fd check skips a lamp whose socket was closed or replaced by
      // a command earlier in this pass.
      if (got == 0 || l.tcp < 0 || l.tcp != fds[3 + i].fd) continue;
      if (l.phase == Lamp::Phase::Connecting) connected(l);
      else receive_tcp(l);
    }
    // Timers run after every poll, whether or not anything arrived.
    timers();
  }
  if (sfd >= 0) close(sfd);
  say("-", "quit");
}

}  // namespace lampsim
