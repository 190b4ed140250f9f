/*
 * Stands in for the syslog daemon inside the test's mount namespace. The constructor binds a
 * datagram socket at /dev/log and starts a thread that receives until the destructor sets done_.
 * Each datagram is parsed into a SyslogLine and appended to lines_ under mutex_, and changed_ then
 * wakes wait_for. lines and texts return copies, so later arrivals do not change a result already
 * taken.
 */
#include "syslog_capture.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>

SyslogLine parse_syslog_datagram(const std::string& datagram) {
  SyslogLine line;
  size_t pos = 0;
  if (datagram.size() > 2 && datagram[0] == '<') {
    const size_t close = datagram.find('>');
    if (close != std::string::npos) {
      const int value = std::atoi(datagram.substr(1, close - 1).c_str());
      // LOG_PRI keeps the low three bits and LOG_FACMASK the rest: "<30>" gives priority 6 and
      // facility 24, which is LOG_DAEMON.
      line.priority = LOG_PRI(value);
      line.facility = value & LOG_FACMASK;
      pos = close + 1;
    }
  }
  pos += 16;  // "Mmm dd hh:mm:ss "
  if (pos > datagram.size()) pos = datagram.size();
  // The tag ends at the first ": " after the timestamp; without one, the whole rest becomes text,
  // and ident and pid keep their defaults.
  const size_t colon = datagram.find(": ", pos);
  if (colon == std::string::npos) {
    line.text = datagram.substr(pos);
    return line;
  }
  std::string tag = datagram.substr(pos, colon - pos);
  const size_t bracket = tag.find('[');
  // For the tag "beacond[42]", pid becomes 42 and ident "beacond"; a tag without a closing bracket
  // is kept whole as the ident, and pid stays -1.
  if (bracket != std::string::npos && tag.back() == ']') {
    line.pid = std::atoi(tag.substr(bracket + 1).c_str());
    tag.resize(bracket);
  }
  line.ident = tag;
  line.text = datagram.substr(colon + 2);
  return line;
}

SyslogCapture::SyslogCapture() {
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, "/dev/log", sizeof address.sun_path - 1);
  // A socket file left at the path by an earlier run would make bind fail with EADDRINUSE.
  unlink(address.sun_path);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "cannot bind /dev/log: " << std::strerror(errno);
    return;
  }
  thread_ = std::thread(&SyslogCapture::receive, this);
}

SyslogCapture::~SyslogCapture() {
  done_.store(true);
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) {
    close(fd_);
    unlink("/dev/log");
  }
}

void SyslogCapture::receive() {
  // Processes block on a full socket: keep draining until the end.
  char buffer[4096];
  while (!done_.load()) {
    pollfd p{fd_, POLLIN, 0};
    // The 50 ms poll timeout bounds how long the destructor's join waits once done_ is set.
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) continue;
    SyslogLine line = parse_syslog_datagram(std::string(buffer, static_cast<size_t>(n)));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(std::move(line));
    }
    changed_.notify_all();
  }
}

std::vector<SyslogLine> SyslogCapture::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<std::string> SyslogCapture::texts(pid_t pid) const {
  std::vector<std::string> out;
  for (const SyslogLine& line : lines()) {
    if (line.pid == pid) out.push_back(line.text);
  }
  return out;
}

bool SyslogCapture::wait_for(pid_t pid, const std::string& text,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    for (const SyslogLine& line : lines_) {
      if ((pid == -1 || line.pid == pid) && line.text == text) return true;
    }
    return false;
  });
}
