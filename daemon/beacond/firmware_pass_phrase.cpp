#include "firmware_pass_phrase.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "board_root.h"
#include "daemon_log.h"

namespace {

// Reads the start of the file: enough to tell whether its first line fits.
// Returns the byte count, or -1 (logged) when the file cannot be used.
ssize_t read_start(const std::string& path, char* buffer, size_t size) {
  // Non-blocking, so a FIFO put in the file's place cannot hold up start-up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno != ENOENT) {
      log_message(LOG_WARNING, "firmware pass phrase: cannot open %s: %s", path.c_str(),
                  strerror(errno));
    }
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    log_message(LOG_WARNING, "firmware pass phrase: %s is not a regular file", path.c_str());
    ::close(fd);
    return -1;
  }
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      log_message(LOG_WARNING, "firmware pass phrase: cannot read %s: %s", path.c_str(),
                  strerror(errno));
      ::close(fd);
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return static_cast<ssize_t>(got);
}

}  // namespace

std::string read_firmware_pass_phrase(const std::string& path) {
  // One byte more than the longest phrase and its newline tells a longer
  // first line apart.
  char buffer[kMaxFirmwarePassPhrase + 2];
  std::string phrase;
  const ssize_t got = read_start(path, buffer, sizeof buffer);
  if (got > 0) {
    const void* newline = memchr(buffer, '\n', static_cast<size_t>(got));
    const size_t length = newline != nullptr
                              ? static_cast<size_t>(static_cast<const char*>(newline) - buffer)
                              : static_cast<size_t>(got);
    if (length > kMaxFirmwarePassPhrase) {
      log_message(LOG_WARNING, "firmware pass phrase longer than %zu bytes: ignored",
                  kMaxFirmwarePassPhrase);
    } else {
      phrase.assign(buffer, length);
    }
  }
  explicit_bzero(buffer, sizeof buffer);
  if (phrase.empty()) log_message(LOG_WARNING, "firmware pass phrase not set");
  return phrase;
}

std::string load_firmware_pass_phrase() {
  return read_firmware_pass_phrase(board_path(kFirmwarePassPhrasePath));
}
