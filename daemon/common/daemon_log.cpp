#include "daemon_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace {
// Set once, before any other thread starts; read from every thread.
std::atomic<bool> g_log_open{false};
}  // namespace

int open_log(const char* ident, int options, int facility, int level) {
  openlog(ident, options, facility);
  setlogmask(LOG_UPTO(level));
  g_log_open.store(true);
  return 0;
}

bool log_is_open() { return g_log_open.load(); }

void log_message(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (g_log_open.load()) {
    vsyslog(priority, format, args);
  } else {
    // One write per line so lines of several threads do not interleave.
    char buf[1024];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(buf, sizeof buf, format, copy);
    va_end(copy);
    std::string line;
    if (n >= 0 && static_cast<size_t>(n) < sizeof buf) {
      line.assign(buf, static_cast<size_t>(n));
    } else if (n >= 0) {
      line.resize(static_cast<size_t>(n) + 1);
      std::vsnprintf(line.data(), line.size(), format, args);
      line.resize(static_cast<size_t>(n));
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  va_end(args);
}
