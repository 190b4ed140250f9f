// A bound lamp for commander tests: the lamp's end of a connected socket pair
// whose station end a started Connection owns, registered and linked in the
// test's registry. A thread records every frame the station sends (pings
// left out) with the time it arrived.
//
// Over a Unix socket pair the time is taken when the thread reads the frame.
// Over TCP on the loopback the kernel stamps each segment as it arrives, so
// the spacing of frames can be checked without the reading thread's own
// scheduling delays.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "device_element_linker.h"
#include "lamp_end.h"
#include "wire_protocol.h"

struct ReceivedFrame {
  uint32_t type = 0;
  std::vector<uint8_t> payload;
  std::chrono::system_clock::time_point at;
};

class LinkedLamp {
 public:
  enum class Link { unix_pair, tcp_loopback };

  LinkedLamp(DeviceElementLinker& registry, std::shared_ptr<grpc::ChannelInterface> channel,
             const LampFields& fields, Link link = Link::unix_pair) {
    if (!(link == Link::tcp_loopback ? tcp_pair() : unix_pair())) return;
    const LampRecord record = LampRecord::make(fields);
    const std::vector<uint8_t> bind = LampEnd::bind_bytes(kRecordBind, record);
    ::send(fd_, bind.data(), bind.size(), MSG_NOSIGNAL);
    connection = std::make_shared<Connection>(std::move(channel), &registry);
    uint8_t reply[kBindReplySize];
    bound = connection->start(station_fd).ok() && read_exact(reply, sizeof reply, nullptr);
    detect_id = registry.register_device(record, false).value.value_or(0);
    connection->set_identity(detect_id, fields.parent != 0);
    registry.link_connection(fields.mac, connection);
    reader_ = std::thread([this] { read_frames(); });
  }
  ~LinkedLamp() {
    done_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  LinkedLamp(const LinkedLamp&) = delete;
  LinkedLamp& operator=(const LinkedLamp&) = delete;

  // Frames so far, once at least `n` have arrived or the time is up.
  std::vector<ReceivedFrame> frames(size_t n = 0,
                                    std::chrono::milliseconds within = std::chrono::seconds(3)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, within, [&] { return frames_.size() >= n; });
    return frames_;
  }
  // No frame arrives within the time.
  bool quiet(std::chrono::milliseconds within = std::chrono::milliseconds(200)) const {
    const size_t before = frames().size();
    return frames(before + 1, within).size() == before;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
  }
  // While held, nothing more is read: what the station sends stays in the
  // socket's buffers.
  void hold_reading(bool hold) { holding_ = hold; }
  // Pings read so far (they are not among the frames).
  size_t pings() const { return pings_.load(); }

  std::shared_ptr<Connection> connection;  // reset it to let the registry's link expire
  uint32_t detect_id = 0;
  int station_fd = -1;  // the Connection's socket once started
  bool bound = false;

 private:
  bool unix_pair() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    fd_ = sv[0];
    station_fd = sv[1];
    return true;
  }
  bool tcp_pair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    const bool made =
        listener >= 0 && fd_ >= 0 &&
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener, 1) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        (station_fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0 &&
        ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one) == 0;
    if (listener >= 0) ::close(listener);
    return made;
  }

  bool readable() const {
    if (holding_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return false;
    }
    pollfd p{fd_, POLLIN, 0};
    // Looked at again: a hold that began during the wait holds this data.
    return ::poll(&p, 1, 20) > 0 && !holding_;
  }
  // Exactly n bytes, unless the station closed or the test is ending.
  // `at`, when given, gets the arrival of the first byte.
  bool read_exact(uint8_t* out, size_t n, std::chrono::system_clock::time_point* at) {
    size_t got = 0;
    while (got < n) {
      if (done_) return false;
      if (!readable()) continue;
      iovec part{out + got, n - got};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
      msghdr message{};
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const ssize_t r = ::recvmsg(fd_, &message, 0);
      if (r <= 0) return false;
      if (got == 0 && at != nullptr) *at = arrival(message);
      got += static_cast<size_t>(r);
    }
    return true;
  }
  static std::chrono::system_clock::time_point arrival(msghdr& message) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec stamp;
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        return std::chrono::system_clock::time_point(std::chrono::duration_cast<
            std::chrono::system_clock::duration>(std::chrono::seconds(stamp.tv_sec) +
                                                 std::chrono::nanoseconds(stamp.tv_nsec)));
      }
    }
    return std::chrono::system_clock::now();
  }
  void read_frames() {
    uint8_t head[kFrameHeaderSize];
    ReceivedFrame frame;
    while (read_exact(head, sizeof head, &frame.at)) {
      const FrameHeader header = FrameHeader::decode(head);
      frame.type = header.type;
      frame.payload.assign(header.payload_size, 0);
      if (!read_exact(frame.payload.data(), frame.payload.size(), nullptr)) return;
      if (frame.type == kFramePing) {
        ++pings_;
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back(frame);
      }
      changed_.notify_all();
    }
  }

  int fd_ = -1;  // the lamp's side
  std::atomic<bool> done_{false};
  std::atomic<bool> holding_{false};
  std::atomic<size_t> pings_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ReceivedFrame> frames_;
  std::thread reader_;
};
