#include "daemon_log.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace {
// Set once, before any other thread starts; read from every thread.
std::atomic<bool> g_log_open{false};
// The priorities syslog keeps, checked here first: glibc takes its lock
// before it looks at its own mask, and DEBUG lines come once per rule.
std::atomic<int> g_log_mask{0};
std::atomic<LogSink> g_sink{nullptr};

std::string format_line(const char* format, va_list args) {
  char buf[1024];
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(buf, sizeof buf, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string line(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(line.data(), line.size(), format, args);
  line.resize(static_cast<size_t>(n));
  return line;
}
}  // namespace

int open_log(const char* ident, int options, int facility, int level) {
  openlog(ident, options, facility);
  setlogmask(LOG_UPTO(level));
  g_log_mask.store(LOG_UPTO(level));
  g_log_open.store(true);
  return 0;
}

void set_log_sink(LogSink sink) { g_sink.store(sink); }

void log_message(int priority, const char* format, ...) {
  if (g_sink.load() == nullptr && g_log_open.load() && (LOG_MASK(LOG_PRI(priority)) & g_log_mask.load()) == 0) {
    return;
  }
  // %m must name the caller's error, not one of a call made here.
  const int saved_errno = errno;
  va_list args;
  va_start(args, format);
  if (LogSink sink = g_sink.load()) {
    sink(priority, format_line(format, args).c_str());
  } else if (g_log_open.load()) {
    vsyslog(priority, format, args);
  } else {
    // One write per line so lines of several threads do not interleave.
    std::string line = format_line(format, args);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  va_end(args);
  errno = saved_errno;
}
