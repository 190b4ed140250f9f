// Stand-in for the maker's base library (libwqbase) that the test suite
// links: logging, suspended threads and a tail-appending singly linked list.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the formatted message to standard error exactly as it stands, in a
// single write, after flushing standard output so that a buffered result
// line is never split by a log line. The message carries its own prefix and
// line end; `module`, `func`, `line`, `tag` and `level` select nothing
// (some messages are result lines that callers read). A message longer than
// the internal buffer is cut but keeps its line end. errno is preserved.
void wq_log(const char* module, const char* func, int line, const char* tag, int level,
            const char* fmt, ...) __attribute__((format(printf, 6, 7)));

typedef struct wq_thrd wq_thrd;
typedef void* (*wq_thrd_entry)(void* arg);

// Creates a suspended thread that runs entry(arg) once resumed. The name is
// cut to the system's 15-byte thread-name limit; failing to set it never
// fails the open. A stack_size of 0 keeps the system default. priority,
// policy and flags are accepted for the callers' sake; threads run with the
// default scheduling. Returns NULL (errno set) on failure.
wq_thrd* wq_thrd_open(const char* name, int priority, int policy, size_t stack_size,
                      wq_thrd_entry entry, void* arg, int flags);

// Releases a suspended thread into its entry. 0, or -1 for a null handle.
// Resuming twice is harmless.
int wq_thrd_resume(wq_thrd* thread);

// Waits until the thread has returned, then frees the handle. A thread that
// was never resumed ends without running its entry. wait_ms is accepted for
// the callers' sake: releasing a running thread is never safe, so close
// always waits for it. 0, or -1 for a null handle.
int wq_thrd_close(wq_thrd* thread, int wait_ms);

// Appends `node` at the tail of the singly linked list whose head pointer is
// at `head` (a `T**`). Every node starts with its `next` pointer, which is
// set to NULL here. Returns 0, or -1 when head or node is NULL.
int wq_list_add(void* head, void* node);

#ifdef __cplusplus
}
#endif
