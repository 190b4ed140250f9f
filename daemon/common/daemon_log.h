// Logging of both daemons: syslog once opened, standard error before that.
#pragma once

#include <syslog.h>

// Opens syslog with `ident`, the option bits and the facility, and keeps
// priorities 0 up to and including `level`. Returns 0.
int open_log(const char* ident, int options, int facility, int level);

// printf-style; every log line of both daemons goes through here.
void log_message(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True once open_log has run.
bool log_is_open();
