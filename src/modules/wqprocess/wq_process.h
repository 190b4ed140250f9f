// Child processes with a line-by-line output callback.
//
// A command runs in its own process group with a pipe to its standard input
// and one pipe carrying both its standard output and standard error. A reader
// thread delivers the output line by line to the callback; the callback is
// called with a null line exactly once, last, when the output ended or the
// handle is destroyed.
#pragma once

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct wq_process wq_process;

// One line of output with its line end when there was one; a longer line
// arrives in pieces of at most WQ_PROCESS_LINE_MAX bytes. Runs on the
// reader thread, never on the caller's; must not destroy the handle.
typedef void (*wq_process_callback)(wq_process* handle, const char* line, void* user);

// Longest command text kept, and longest piece of output passed at once
// (both without the terminating NUL).
#define WQ_PROCESS_COMMAND_MAX 511
#define WQ_PROCESS_LINE_MAX 4094

// Runs `command` (split at spaces, no quoting, searched in PATH). NULL when
// the child or its streams could not be set up. Every handle must be
// destroyed by its owner.
wq_process* wq_process_create(const char* command, wq_process_callback callback, void* user);

// SIGINT to the child's process group, waits for the reader's final call,
// reaps the child and frees the handle. NULL is ignored. Blocks while a
// child that ignores SIGINT keeps running.
void wq_process_destroy(wq_process* handle);

// 1 while the child has not ended, else 0. Leaves the reaping to
// wq_process_destroy.
int wq_process_is_running(wq_process* handle);

int wq_process_setpriority(wq_process* handle, int priority);
FILE* wq_process_get_stdin(wq_process* handle);
int wq_process_get_child_pid(wq_process* handle);

#ifdef __cplusplus
}
#endif
