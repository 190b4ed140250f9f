// Floor of beacond's hop: the least a relay can do with the same
// notification. It accepts one lamp connection on TCP port 50000 (the probe
// lamp's), subscribes to NOTIFY_LAMP_LUMINOUS_STATE at statehub
// ("0.0.0.0:50051") and writes that lamp's STATE_CHANGED state as the same
// frame beacond sends (header and payload in one write); like beacond, it
// sends nothing for lamps it has no connection to. Runs until SIGTERM.
#include <grpcpp/grpcpp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_installation.h"
#include "floor_stream.h"
#include "lamp_payloads.h"
#include "qx7/v1/qx7.grpc.pb.h"
#include "wire_protocol.h"

namespace {

int accept_lamp() {
  int server = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(kStationPort);
  address.sin6_addr = in6addr_any;
  if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(server, 1) != 0) {
    std::perror("floor_relay: listen");
    return -1;
  }
  int lamp = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  close(server);
  // As beacond has it for every lamp.
  if (lamp >= 0) setsockopt(lamp, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return lamp;
}

}  // namespace

int main() {
  const int lamp = accept_lamp();
  if (lamp < 0) return 71;
  const qx7::LuminousPatternList patterns = bench::patterns();

  FloorStream stream(qx7::NOTIFY_LAMP_LUMINOUS_STATE);
  qx7::Notification notification;
  std::vector<uint8_t> bytes;
  while (stream.reader->Read(&notification)) {
    if (notification.sub_type() != qx7::STATE_CHANGED) continue;
    for (const auto& [lamp_id, state] : notification.lamp_luminous_states().states()) {
      if (lamp_id != bench::kProbeLamp) continue;
      auto pattern = patterns.patterns().find(state);
      if (pattern == patterns.patterns().end()) continue;
      const LuminousFrame frame = build_luminous_frame(lamp_id, pattern->second, 1);
      const auto header = make_frame_header(frame.type, frame.size).encode();
      bytes.assign(header.begin(), header.end());
      bytes.insert(bytes.end(), frame.payload.begin(), frame.payload.begin() + frame.size);
      if (send(lamp, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
        std::perror("floor_relay: send");
        return 1;
      }
    }
  }
  return 0;
}
