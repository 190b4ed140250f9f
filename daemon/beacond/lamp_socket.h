// Writing to a lamp socket: the whole buffer or an error, before a deadline.
#pragma once

#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

// Writes all n bytes (MSG_NOSIGNAL, so a lost peer is an error even where
// SIGPIPE is not blocked). Returns 0, or the error number: ETIMEDOUT when
// the deadline passes first. Bytes may have been written on failure.
int write_all(int fd, const uint8_t* data, size_t n, std::chrono::steady_clock::time_point deadline);

// The same for several buffers that follow each other on the stream (a
// frame's header and payload), handed to the kernel together so that a
// frame normally leaves in one segment. `sent`, when given, receives the
// bytes written in every outcome. At most kMaxWriteParts parts (EINVAL
// otherwise).
inline constexpr size_t kMaxWriteParts = 4;
int write_all(int fd, const iovec* parts, size_t count, std::chrono::steady_clock::time_point deadline,
              size_t* sent = nullptr);
