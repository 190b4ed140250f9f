/*
 * Implements the logging, suspended-thread and list functions declared in wq_base.h. wq_log
 * formats into one stack buffer and writes it to standard error as a single buffer, after flushing
 * standard output. Each wq_thrd owns a pthread that blocks in thread_main until release_with moves
 * its state out of kSuspended. Resume moves it to kResumed, so the entry runs. Close moves it to
 * kCancelled, then joins and frees the handle.
 */
#include "wq_base.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Large enough for the longest line a tool prints (4095 bytes) plus a prefix.
constexpr size_t kLogBufferSize = 4096;
// Linux thread names hold 15 bytes plus the terminating NUL.
constexpr size_t kThreadNameMax = 15;

// Whether the complete formatted text ends in a line end; only needed when
// the text did not fit the buffer.
bool full_text_ends_in_newline(const char* fmt, va_list args, int length) {
  // Formats the whole text again from the copied argument list into a buffer of length+1; if that
  // buffer cannot be allocated, it falls back to whether the format string itself ends in a line
  // end.
  char* full = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
  if (full == nullptr) {
    size_t n = strlen(fmt);
    return n > 0 && fmt[n - 1] == '\n';
  }
  vsnprintf(full, static_cast<size_t>(length) + 1, fmt, args);
  bool ends = length > 0 && full[length - 1] == '\n';
  free(full);
  return ends;
}

// Loops over short writes and retries on EINTR; any other error drops the rest silently.
void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

extern "C" void wq_log(const char* module, const char* func, int line, const char* tag, int level,
                       const char* fmt, ...) {
  (void)module;
  (void)func;
  (void)line;
  (void)tag;
  (void)level;
  if (fmt == nullptr) return;
  // fflush and write may change errno, so it is put back before returning.
  int saved_errno = errno;
  fflush(stdout);

  char buf[kLogBufferSize];
  va_list args;
  va_start(args, fmt);
  // The first vsnprintf consumes `args`; the copy is kept for a second formatting pass when the
  // text overflows.
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  if (length >= 0) {
    size_t size = static_cast<size_t>(length);
    // For a 10001-byte text, length 10001 exceeds 4096, so 4095 bytes are written; if the full
    // text ended in a newline, byte 4094 becomes one.
    if (size >= sizeof buf) {
      size = sizeof buf - 1;
      if (full_text_ends_in_newline(fmt, again, length)) buf[size - 1] = '\n';
    }
    // The message goes to write as one buffer, which keeps lines from concurrent callers whole in
    // the tests.
    write_all(STDERR_FILENO, buf, size);
  }
  va_end(again);
  errno = saved_errno;
}

// `state` leaves kSuspended at most once, under `lock`; `changed` wakes the thread waiting in
// thread_main.
struct wq_thrd {
  pthread_t id;
  wq_thrd_entry entry;
  void* arg;
  std::mutex lock;
  std::condition_variable changed;
  enum class State { kSuspended, kResumed, kCancelled } state = State::kSuspended;
};

namespace {

// The entry runs after the lock is released, so resume and close never block on a running entry.
void* thread_main(void* p) {
  auto* t = static_cast<wq_thrd*>(p);
  {
    std::unique_lock<std::mutex> hold(t->lock);
    t->changed.wait(hold, [t] { return t->state != wq_thrd::State::kSuspended; });
    if (t->state == wq_thrd::State::kCancelled) return nullptr;
  }
  return t->entry(t->arg);
}

// Only the first release counts: a repeated resume, or a close after a resume, leaves the state
// unchanged. Notifying after unlocking spares the woken thread a wait for the lock.
void release_with(wq_thrd* t, wq_thrd::State state) {
  {
    std::lock_guard<std::mutex> hold(t->lock);
    if (t->state == wq_thrd::State::kSuspended) t->state = state;
  }
  t->changed.notify_all();
}

}  // namespace

extern "C" wq_thrd* wq_thrd_open(const char* name, int priority, int policy, size_t stack_size,
                                 wq_thrd_entry entry, void* arg, int flags) {
  (void)priority;
  (void)policy;
  (void)flags;
  if (entry == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  auto* t = new (std::nothrow) wq_thrd;
  if (t == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  t->entry = entry;
  t->arg = arg;

  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  // A stack_size below PTHREAD_STACK_MIN is raised to it. When setting the size fails, attr is
  // destroyed here and the later destroy is skipped.
  if (rc == 0 && stack_size > 0) {
    const size_t min_stack = static_cast<size_t>(PTHREAD_STACK_MIN);
    if (stack_size < min_stack) stack_size = min_stack;
    rc = pthread_attr_setstacksize(&attr, stack_size);
    if (rc != 0) pthread_attr_destroy(&attr);
  }
  if (rc == 0) {
    // The new thread starts blocked in thread_main and holds `t` until it is joined.
    rc = pthread_create(&t->id, &attr, thread_main, t);
    pthread_attr_destroy(&attr);
  }
  if (rc != 0) {
    delete t;
    // pthread functions return their error number instead of setting errno, so it is copied into
    // errno.
    errno = rc;
    return nullptr;
  }

  if (name != nullptr) {
    // The zeroed 16-byte array keeps its NUL after strncpy stops at 15 bytes; longer names would
    // make pthread_setname_np fail on Linux.
    char cut[kThreadNameMax + 1] = {};
    strncpy(cut, name, kThreadNameMax);
    pthread_setname_np(t->id, cut);  // a name is a courtesy: never fail for it
  }
  return t;
}

extern "C" int wq_thrd_resume(wq_thrd* thread) {
  if (thread == nullptr) return -1;
  release_with(thread, wq_thrd::State::kResumed);
  return 0;
}

extern "C" int wq_thrd_close(wq_thrd* thread, int wait_ms) {
  (void)wait_ms;
  if (thread == nullptr) return -1;
  // Cancelling affects only a thread still suspended; a resumed thread runs its entry to the end,
  // and the join waits for it whatever wait_ms says.
  release_with(thread, wq_thrd::State::kCancelled);
  pthread_join(thread->id, nullptr);
  delete thread;
  return 0;
}

// The head pointer is treated like a node whose first member is the link, so one loop covers both
// cases: for an empty list `link` stays at `head` and the head pointer gets `node`; otherwise the
// last node's next gets it.
extern "C" int wq_list_add(void* head, void* node) {
  if (head == nullptr || node == nullptr) return -1;
  // Nodes are the callers' own structs whose first member is the next
  // pointer; memcpy reads and writes that member without type punning.
  void* const none = nullptr;
  // The new node's next is cleared first, so a stale value cannot extend the list past it.
  memcpy(node, &none, sizeof none);
  void* link = head;
  for (;;) {
    void* next;
    memcpy(&next, link, sizeof next);
    if (next == nullptr) break;
    link = next;
  }
  memcpy(link, &node, sizeof node);
  return 0;
}
