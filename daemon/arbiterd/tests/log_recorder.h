// Collects the daemon log lines of this process (any thread) while alive.
#pragma once

#include <chrono>
#include <string>
#include <vector>

class LogRecorder {
 public:
  LogRecorder();
  ~LogRecorder();
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  std::vector<std::string> lines() const;
  // Lines of exactly this text so far.
  size_t count(const std::string& line) const;
  bool has(const std::string& line) const { return count(line) > 0; }
  // Waits until `line` was logged at least `times` times.
  bool wait_for(const std::string& line, size_t times = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // All lines, one per line, for failure messages.
  std::string text() const;
  void clear();
};
