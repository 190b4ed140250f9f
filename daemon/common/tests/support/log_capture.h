// Collects the daemon log lines of this process (log_message) while alive.
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct LogLine {
  int priority;
  std::string text;
};

class LogCapture {
 public:
  LogCapture();   // installs the sink, drops what an earlier capture kept
  ~LogCapture();  // restores the normal log path
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const;
  std::vector<std::string> texts() const;
  size_t count(const std::string& text) const;
  bool has(const std::string& text) const { return count(text) > 0; }
  // Waits until `text` has been logged at least `times` times.
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout, size_t times = 1) const;
  // Every text, one per line, for failure messages.
  std::string text() const;
  void clear();
};
