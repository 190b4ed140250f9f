#include "lamp_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

int write_all(int fd, const uint8_t* data, size_t n, std::chrono::steady_clock::time_point deadline) {
  size_t sent = 0;
  while (sent < n) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
                         deadline - std::chrono::steady_clock::now())
                         .count();
    if (remaining <= 0) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, static_cast<int>(remaining));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (ready == 0) return ETIMEDOUT;
    if (p.revents & POLLNVAL) return EBADF;
    // Non-blocking per call, so one send never outlives the deadline.
    ssize_t put = ::send(fd, data + sent, n - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return errno;
    }
    sent += static_cast<size_t>(put);
  }
  return 0;
}
