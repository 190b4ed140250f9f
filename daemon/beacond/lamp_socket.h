// Writing to a lamp socket: the whole buffer or an error, before a deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// Writes all n bytes (MSG_NOSIGNAL, so a lost peer is an error even where
// SIGPIPE is not blocked). Returns 0, or the error number: ETIMEDOUT when
// the deadline passes first. Bytes may have been written on failure.
int write_all(int fd, const uint8_t* data, size_t n, std::chrono::steady_clock::time_point deadline);
