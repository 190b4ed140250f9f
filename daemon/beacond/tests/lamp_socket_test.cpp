// Writing a frame's parts to a lamp socket: every byte once and in order
// however the kernel splits the writes, and an honest count when the lamp
// stops reading.
#include "lamp_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct SocketPair {
  SocketPair() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    int small = 4096;  // many partial writes for a payload of this size
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  ~SocketPair() {
    close(fds[0]);
    close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

TEST(LampSocketWrite, PartsArriveWholeAndInOrderThroughPartialWrites) {
  SocketPair pair;
  std::vector<uint8_t> header = pattern(28, 1);
  std::vector<uint8_t> payload = pattern(256 * 1024, 9);
  std::vector<uint8_t> received;
  std::thread reader([&] {
    uint8_t buffer[1000];  // slow and small, so the writer waits for room
    while (received.size() < header.size() + payload.size()) {
      ssize_t n = read(pair.fds[1], buffer, sizeof buffer);
      if (n <= 0) break;
      received.insert(received.end(), buffer, buffer + n);
    }
  });
  const iovec parts[3] = {{header.data(), header.size()}, {nullptr, 0}, {payload.data(), payload.size()}};
  size_t sent = 0;
  EXPECT_EQ(write_all(pair.fds[0], parts, 3, std::chrono::steady_clock::now() + 30s, &sent), 0);
  reader.join();
  EXPECT_EQ(sent, header.size() + payload.size());
  std::vector<uint8_t> expected = header;
  expected.insert(expected.end(), payload.begin(), payload.end());
  EXPECT_TRUE(received == expected);
}

TEST(LampSocketWrite, ALampThatStopsReadingEndsTheWriteAtItsDeadline) {
  SocketPair pair;
  std::vector<uint8_t> payload = pattern(1024 * 1024, 3);
  const iovec parts[1] = {{payload.data(), payload.size()}};
  size_t sent = 0;
  EXPECT_EQ(write_all(pair.fds[0], parts, 1, std::chrono::steady_clock::now() + 200ms, &sent), ETIMEDOUT);
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, payload.size());
}

TEST(LampSocketWrite, MorePartsThanItTakesAreRefused) {
  SocketPair pair;
  uint8_t byte = 0;
  std::vector<iovec> parts(kMaxWriteParts + 1, iovec{&byte, 1});
  size_t sent = 99;
  EXPECT_EQ(write_all(pair.fds[0], parts.data(), parts.size(), std::chrono::steady_clock::now() + 1s, &sent),
            EINVAL);
  EXPECT_EQ(sent, 0u);
}

}  // namespace
