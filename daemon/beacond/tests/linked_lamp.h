// A bound lamp for commander tests: the lamp's end of a socket pair whose
// station end a started Connection owns, registered and linked in the test's
// registry. A thread records every frame the station sends (pings left out)
// with the time it arrived, so tests can also check the spacing of frames.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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
  std::chrono::steady_clock::time_point at;
};

class LinkedLamp {
 public:
  LinkedLamp(DeviceElementLinker& registry, std::shared_ptr<grpc::ChannelInterface> channel,
             const LampFields& fields) {
    const LampRecord record = LampRecord::make(fields);
    end_.put(LampEnd::bind_bytes(kRecordBind, record));
    station_fd = end_.station;
    connection = std::make_shared<Connection>(std::move(channel), &registry);
    bound = connection->start(end_.station).ok() &&
            end_.read(kBindReplySize, std::chrono::seconds(2)).size() == kBindReplySize;
    detect_id = registry.register_device(record, false).value.value_or(0);
    connection->set_identity(detect_id, fields.parent != 0);
    registry.link_connection(fields.mac, connection);
    reader_ = std::thread([this] { read_frames(); });
  }
  ~LinkedLamp() {
    done_ = true;
    reader_.join();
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

  std::shared_ptr<Connection> connection;  // reset it to let the registry's link expire
  uint32_t detect_id = 0;
  int station_fd = -1;  // the Connection's socket
  bool bound = false;

 private:
  bool readable() const {
    if (holding_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return false;
    }
    pollfd p{end_.fd, POLLIN, 0};
    // Looked at again: a hold that began during the wait holds this data.
    return ::poll(&p, 1, 20) > 0 && !holding_;
  }
  // Exactly n bytes, unless the station closed or the test is ending.
  bool read_exact(uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n) {
      if (done_) return false;
      if (!readable()) continue;
      const ssize_t r = ::recv(end_.fd, out + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  void read_frames() {
    uint8_t head[kFrameHeaderSize];
    while (read_exact(head, sizeof head)) {
      const FrameHeader header = FrameHeader::decode(head);
      ReceivedFrame frame{header.type, std::vector<uint8_t>(header.payload_size),
                          std::chrono::steady_clock::now()};
      if (!read_exact(frame.payload.data(), frame.payload.size())) return;
      if (frame.type == kFramePing) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back(std::move(frame));
      }
      changed_.notify_all();
    }
  }

  LampEnd end_;
  std::atomic<bool> done_{false};
  std::atomic<bool> holding_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ReceivedFrame> frames_;
  std::thread reader_;
};
