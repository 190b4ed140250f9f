// Receives what processes in the test's mount namespace send to syslog
// (/dev/log there, see isolation.h) and keeps every line.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct SyslogLine {
  int priority = -1;  // without the facility
  int facility = -1;  // LOG_DAEMON etc.
  std::string ident;
  pid_t pid = -1;
  std::string text;
};

class SyslogCapture {
 public:
  SyslogCapture();  // binds /dev/log; the test fails when it cannot
  ~SyslogCapture();
  SyslogCapture(const SyslogCapture&) = delete;
  SyslogCapture& operator=(const SyslogCapture&) = delete;

  std::vector<SyslogLine> lines() const;
  // Texts of one process's lines, in order.
  std::vector<std::string> texts(pid_t pid) const;
  // Waits until a line of `pid` (any process when -1) has exactly `text`.
  bool wait_for(pid_t pid, const std::string& text, std::chrono::milliseconds timeout) const;

 private:
  void receive();

  int fd_ = -1;
  std::atomic<bool> done_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<SyslogLine> lines_;
  std::thread thread_;
};

// Parses one datagram as glibc's syslog writes it:
// "<PRI>Mmm dd hh:mm:ss ident[pid]: text".
SyslogLine parse_syslog_datagram(const std::string& datagram);
