/*
 * Keeps every line handed to the daemon log sink in one process-wide list under a mutex, whatever
 * thread logs it. A condition variable wakes waiters after each line. Construction clears the list
 * and installs the sink; destruction removes it.
 */
#include "log_recorder.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "daemon_log.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_logged;
std::vector<std::string> g_lines;

// The priority is ignored. The lock is released before notify_all, so woken waiters can take it at
// once.
void record(int, const char* line) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.emplace_back(line);
  }
  g_logged.notify_all();
}

}  // namespace

LogRecorder::LogRecorder() {
  clear();
  set_log_sink(&record);
}

LogRecorder::~LogRecorder() { set_log_sink(nullptr); }

std::vector<std::string> LogRecorder::lines() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_lines;
}

size_t LogRecorder::count(const std::string& line) const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<size_t>(std::count(g_lines.begin(), g_lines.end(), line));
}

bool LogRecorder::wait_for(const std::string& line, size_t times, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(g_mutex);
  // Returns false only when the timeout passes with fewer than `times` matches; a `times` of 0
  // returns true at once.
  return g_logged.wait_for(lock, timeout, [&] {
    return static_cast<size_t>(std::count(g_lines.begin(), g_lines.end(), line)) >= times;
  });
}

std::string LogRecorder::text() const {
  std::string all;
  // lines() copies the list under the lock, so this joining runs unlocked.
  for (const std::string& line : lines()) all += line + "\n";
  return all;
}

void LogRecorder::clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.clear();
}
