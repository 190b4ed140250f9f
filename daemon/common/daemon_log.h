// Logging of both daemons: syslog once opened, standard error before that.
#pragma once

#include <syslog.h>

// Opens syslog with `ident`, the option bits and the facility, and keeps
// priorities 0 up to and including `level`. Returns 0.
int open_log(const char* ident, int options, int facility, int level);

// printf-style (with %m); every log line of both daemons goes through here.
void log_message(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Tests only: while set, every line goes to `sink` (formatted, without a
// newline) instead of syslog or standard error. Null restores the normal path.
using LogSink = void (*)(int priority, const char* line);
void set_log_sink(LogSink sink);
