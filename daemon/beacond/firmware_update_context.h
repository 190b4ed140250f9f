// One firmware transfer in progress to one lamp.
#pragma once

#include <unistd.h>

#include <cstdint>

// Owns a file descriptor: closed when the owner goes or takes another.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() { reset(); }
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// The lamp, the file offset of the next chunk and the firmware file, opened
// once for the whole transfer. `size` is the size announced in the offer: no
// chunk goes beyond it, whatever happens to the file meanwhile.
struct FirmwareUpdateContext {
  uint32_t detect_id = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  OwnedFd fd;
};
