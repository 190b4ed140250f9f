#include "lamp_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace {

// Waits until the socket takes more bytes: 0, or the error number.
int wait_writable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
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
    return 0;
  }
}

}  // namespace

int write_all(int fd, const uint8_t* data, size_t n, std::chrono::steady_clock::time_point deadline) {
  iovec part{const_cast<uint8_t*>(data), n};
  return write_all(fd, &part, 1, deadline);
}

int write_all(int fd, const iovec* parts, size_t count, std::chrono::steady_clock::time_point deadline,
              size_t* sent_out) {
  // A copy to advance as bytes go out, on the stack: this runs for every frame.
  iovec left[kMaxWriteParts];
  if (count > kMaxWriteParts) {
    if (sent_out != nullptr) *sent_out = 0;
    return EINVAL;
  }
  std::copy(parts, parts + count, left);
  size_t first = 0;  // the first part with bytes still to write
  size_t sent = 0;
  int err = 0;
  for (;;) {
    while (first < count && left[first].iov_len == 0) ++first;
    if (first == count) break;
    msghdr message{};
    message.msg_iov = left + first;
    message.msg_iovlen = count - first;
    // Non-blocking, so one send never outlives the deadline; the wait for
    // room happens only when the socket buffer is full.
    ssize_t put = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        err = errno;
        break;
      }
      if ((err = wait_writable(fd, deadline)) != 0) break;
      continue;
    }
    sent += static_cast<size_t>(put);
    for (size_t done = static_cast<size_t>(put); done > 0;) {
      const size_t take = done < left[first].iov_len ? done : left[first].iov_len;
      left[first].iov_base = static_cast<uint8_t*>(left[first].iov_base) + take;
      left[first].iov_len -= take;
      done -= take;
      if (left[first].iov_len == 0) ++first;
    }
  }
  if (sent_out != nullptr) *sent_out = sent;
  return err;
}
