// The lamp's end of a socketpair whose other end a Connection owns.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "wire_protocol.h"

// The lamp's side of a socket pair used in tests. Only fd is closed by the destructor; station
// must be handed to a Connection. If socketpair fails, both stay -1 and every send, read and close
// check on them fails.
struct LampEnd {
  int fd = -1;       // the lamp's side
  int station = -1;  // handed to Connection::start, which owns it from then on

  LampEnd() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
      fd = sv[0];
      station = sv[1];
    }
  }
  ~LampEnd() {
    if (fd >= 0) close(fd);
  }
  LampEnd(const LampEnd&) = delete;
  LampEnd& operator=(const LampEnd&) = delete;

  // The defaults describe a lamp with id 5, link-local address fe80::5 and connection type 1;
  // tests override only the MAC, id or version they vary.
  static LampRecord record(const std::string& mac = "02:00:00:00:00:01", uint32_t lamp_id = 5,
                           const std::string& version = "1.4.1") {
    LampFields f;
    f.lamp_id = lamp_id;
    f.lamp_lla = "fe80::5";
    f.mac = mac;
    f.connection_type = 1;
    f.firmware_version = version;
    return LampRecord::make(f);
  }

  // Copies a discovery record's bytes into a vector, so that put can send them as one bind
  // message.
  static std::vector<uint8_t> bind_bytes(uint32_t type = kRecordBind,
                                         const LampRecord& lamp = record()) {
    DiscoveryRecord r = make_lamp_discovery_record(type, lamp);
    return std::vector<uint8_t>(r.bytes.begin(), r.bytes.end());
  }

  bool put(const uint8_t* data, size_t n) const {
    // MSG_NOSIGNAL turns a write to a closed station into an error instead of a SIGPIPE that would
    // kill the test process. The call reports success only when one send takes the whole buffer.
    return ::send(fd, data, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
  }
  bool put(const std::vector<uint8_t>& data) const { return put(data.data(), data.size()); }
  bool put_frame(uint32_t type, uint32_t arg, const std::vector<uint8_t>& payload = {},
                 int64_t declared_size = -1) const {
    // A non-negative declared_size lets a header announce a payload size that differs from the
    // bytes actually sent, for example 100 announced while 4 are sent.
    uint32_t size = declared_size < 0 ? static_cast<uint32_t>(payload.size())
                                      : static_cast<uint32_t>(declared_size);
    auto h = make_frame_header_with_arg(type, arg, size).encode();
    return put(h.data(), h.size()) && (payload.empty() || put(payload));
  }

  // Exactly n bytes within the time, or fewer when the peer closed or the
  // time ran out.
  std::vector<uint8_t> read(size_t n, std::chrono::milliseconds within) const {
    std::vector<uint8_t> out;
    auto deadline = std::chrono::steady_clock::now() + within;
    while (out.size() < n) {
      // The remaining time is worked out again on every pass, so several polls together never wait
      // longer than `within`.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      uint8_t buf[8192];
      // Asks for no more than is still missing, so any bytes after the n requested stay in the
      // socket for the next read.
      size_t want = std::min(n - out.size(), sizeof buf);
      ssize_t got = ::recv(fd, buf, want, 0);
      if (got <= 0) break;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }

  // True when the station's side has been closed (EOF after any pending bytes).
  bool sees_close(std::chrono::milliseconds within) const {
    auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      // A timeout or poll error means no close was seen in time.
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      uint8_t buf[8192];
      ssize_t got = ::recv(fd, buf, sizeof buf, 0);
      // recv returning 0 is EOF; an error such as a reset also counts as closed. Bytes that arrive
      // are thrown away, and the loop keeps reading until it reaches EOF.
      if (got <= 0) return true;
    }
  }
};
