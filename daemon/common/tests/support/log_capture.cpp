/*
 * Sends this process's daemon log into a process-wide store while a LogCapture lives, where tests
 * can read, count and wait on the lines. set_log_sink takes a plain function, so the sink, the
 * store and its condition variable are static and shared by every LogCapture; the object itself
 * holds no state. Readers copy the vector under the mutex, and sink wakes every waiter after each
 * append.
 */
#include "log_capture.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "daemon_log.h"

namespace {

// The sink is a plain function, so its store is process-wide.
struct Store {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<LogLine> lines;
};

Store& store() {
  static Store s;
  return s;
}

void sink(int priority, const char* line) {
  Store& s = store();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.lines.push_back(LogLine{priority, line});
  }
  s.changed.notify_all();
}

// The caller must hold the store mutex; only exact whole-line matches count, not substrings.
size_t count_locked(const std::vector<LogLine>& lines, const std::string& text) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const LogLine& l) { return l.text == text; }));
}

}  // namespace

LogCapture::LogCapture() {
  // Clearing before installing the sink drops lines an earlier capture left, because the
  // destructor only removes the sink and keeps the lines.
  clear();
  set_log_sink(&sink);
}

LogCapture::~LogCapture() { set_log_sink(nullptr); }

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(store().mutex);
  return store().lines;
}

std::vector<std::string> LogCapture::texts() const {
  std::vector<std::string> out;
  for (const LogLine& line : lines()) out.push_back(line.text);
  return out;
}

size_t LogCapture::count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(store().mutex);
  return count_locked(store().lines, text);
}

bool LogCapture::wait_for(const std::string& text, std::chrono::milliseconds timeout,
                          size_t times) const {
  std::unique_lock<std::mutex> lock(store().mutex);
  return store().changed.wait_for(lock, timeout,
                                  [&] { return count_locked(store().lines, text) >= times; });
}

std::string LogCapture::text() const {
  std::string all;
  for (const LogLine& line : lines()) all += line.text + "\n";
  return all;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(store().mutex);
  store().lines.clear();
}
