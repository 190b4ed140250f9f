#include "wq_process.h"

#include "wq_base.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#define PROC_LOG(level, ...) wq_log(__FILE__, __func__, __LINE__, "PROC", level, __VA_ARGS__)

struct wq_process {
  char command[WQ_PROCESS_COMMAND_MAX + 1];
  wq_thrd* thread;
  std::atomic<int> stop;
  int pid;
  FILE* in;
  FILE* out;
  wq_process_callback callback;
  void* user;
};

namespace {

constexpr size_t kMaxWords = 128;
constexpr size_t kReaderStackSize = 0x1000000;
// The reader wakes this often to notice a stop request without any signal.
constexpr int kReaderWaitMs = 1000;

// ---- child side: only async-signal-safe calls, no allocation ----

void child_clear_cloexec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
}

// Puts `fd` on `target` for the program about to be executed.
void child_move_fd(int fd, int target) {
  if (fd == target) {
    child_clear_cloexec(fd);
    return;
  }
  dup2(fd, target);
  close(fd);
}

// A descriptor below 3 other than its own target would be overwritten while
// the standard descriptors are set up.
int child_lift_fd(int fd, int target) {
  if (fd == target || fd > STDERR_FILENO) return fd;
  return fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
}

[[noreturn]] void child_exec(char* command, int stdin_fd, int stdin_parent, int output_fd,
                             int output_parent) {
  setpgid(0, 0);

  // Destroy ends the child with SIGINT; a disposition or mask inherited from
  // how the parent was started must not make it immune.
  signal(SIGINT, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  close(stdin_parent);
  close(output_parent);
  stdin_fd = child_lift_fd(stdin_fd, STDIN_FILENO);
  output_fd = child_lift_fd(output_fd, STDOUT_FILENO);
  child_move_fd(stdin_fd, STDIN_FILENO);
  child_move_fd(output_fd, STDOUT_FILENO);
  dup2(STDOUT_FILENO, STDERR_FILENO);

  char* words[kMaxWords + 1];
  size_t count = 0;
  char* p = command;
  while (*p != '\0' && count < kMaxWords) {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    words[count++] = p;
    while (*p != '\0' && *p != ' ') ++p;
    if (*p == ' ') *p++ = '\0';
  }
  if (count == 0) words[count++] = command;
  words[count] = nullptr;

  execvp(words[0], words);
  _exit(127);
}

// ---- reader thread ----

void deliver(wq_process* p, const char* line) {
  if (p->callback != nullptr) p->callback(p, line, p->user);
}

// Passes one piece of `buf` to the callback as a NUL-terminated line;
// `buf` has room for the terminator after every piece.
void deliver_piece(wq_process* p, char* buf, size_t size) {
  char saved = buf[size];
  buf[size] = '\0';
  deliver(p, buf);
  buf[size] = saved;
}

// Delivers every complete line at the front of buf[0..len), and a full
// buffer without a line end as one piece; keeps the rest for the next read.
size_t deliver_lines(wq_process* p, char* buf, size_t len) {
  size_t start = 0;
  for (;;) {
    size_t left = len - start;
    const char* nl = static_cast<const char*>(memchr(buf + start, '\n', left));
    size_t piece;
    if (nl != nullptr) {
      piece = static_cast<size_t>(nl - (buf + start)) + 1;
    } else if (left == WQ_PROCESS_LINE_MAX) {
      piece = left;
    } else {
      break;
    }
    deliver_piece(p, buf + start, piece);
    start += piece;
  }
  memmove(buf, buf + start, len - start);
  return len - start;
}

// Reads the descriptor itself rather than through the stream: a stdio buffer
// would hold back lines that have already arrived.
void read_output(wq_process* p, int fd) {
  char buf[WQ_PROCESS_LINE_MAX + 1];
  size_t len = 0;
  while (p->stop.load() == 0) {
    struct pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, kReaderWaitMs) <= 0) continue;
    ssize_t n = read(fd, buf + len, WQ_PROCESS_LINE_MAX - len);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      p->stop.store(1);
      PROC_LOG(1, "run process<%p:%d> fgets return NULL\n", static_cast<void*>(p), p->pid);
      break;
    }
    len = deliver_lines(p, buf, len + static_cast<size_t>(n));
  }
  // A last line without a line end still reaches the callback.
  if (len > 0) deliver_piece(p, buf, len);
}

void* process_reader(void* arg) {
  auto* p = static_cast<wq_process*>(arg);
  int fd = p->out != nullptr ? fileno(p->out) : -1;
  if (fd >= 0) read_output(p, fd);
  deliver(p, nullptr);
  return nullptr;
}

void close_fd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

void reap(int pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Undoes a create that failed after the fork; errno is kept for the log.
void abandon_child(wq_process* p) {
  int saved = errno;
  kill(-p->pid, SIGKILL);
  reap(p->pid);
  errno = saved;
}

}  // namespace

extern "C" wq_process* wq_process_create(const char* command, wq_process_callback callback,
                                         void* user) {
  if (command == nullptr) command = "";
  auto* p = new (std::nothrow) wq_process();
  if (p == nullptr) {
    PROC_LOG(3, "create process for command '%s' failed,case '%s'\n", command, strerror(ENOMEM));
    return nullptr;
  }
  strncpy(p->command, command, WQ_PROCESS_COMMAND_MAX);
  p->callback = callback;
  p->user = user;

  int to_child[2] = {-1, -1};    // parent writes, child reads
  int from_child[2] = {-1, -1};  // child writes, parent reads
  bool started = false;
  if (pipe2(to_child, O_CLOEXEC) == 0 && pipe2(from_child, O_CLOEXEC) == 0) {
    // SIGINT is blocked across the fork: a child that inherits an ignored
    // SIGINT would otherwise discard a destroy's interrupt sent before it
    // resets the disposition. Blocked, it stays pending until the child
    // clears its mask.
    sigset_t interrupt, old_mask;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, &old_mask);
    p->pid = fork();
    if (p->pid == 0) child_exec(p->command, to_child[0], to_child[1], from_child[1], from_child[0]);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    if (p->pid > 0) {
      // Also set here, so that a destroy right after create finds the group.
      setpgid(p->pid, p->pid);
      close_fd(&to_child[0]);
      close_fd(&from_child[1]);
      p->in = fdopen(to_child[1], "w");
      if (p->in != nullptr) to_child[1] = -1;
      p->out = p->in != nullptr ? fdopen(from_child[0], "r") : nullptr;
      if (p->out != nullptr) from_child[0] = -1;
      if (p->out != nullptr) {
        p->thread = wq_thrd_open(p->command, 0, 0, kReaderStackSize, process_reader, p, 0);
        started = p->thread != nullptr;
      }
      if (started) {
        wq_thrd_resume(p->thread);
      } else {
        abandon_child(p);
      }
    }
  }
  if (!started) {
    int saved = errno;
    for (int* fd : {&to_child[0], &to_child[1], &from_child[0], &from_child[1]}) close_fd(fd);
    if (p->in != nullptr) fclose(p->in);
    if (p->out != nullptr) fclose(p->out);
    PROC_LOG(3, "create process for command '%s' failed,case '%s'\n", p->command, strerror(saved));
    delete p;
    return nullptr;
  }
  PROC_LOG(1, "create process<%p:%d> for command '%s' success\n", static_cast<void*>(p), p->pid,
           p->command);
  return p;
}

extern "C" void wq_process_destroy(wq_process* p) {
  if (p == nullptr) return;
  void* self = p;
  PROC_LOG(1, "destroy process<%p:%d> for command '%s' goto kill process\n", self, p->pid,
           p->command);
  // The leader stays unreaped until below, so its group id cannot have been
  // reused: the signal reaches only what this child left behind.
  if (p->pid > 0) kill(-p->pid, SIGINT);
  p->stop.store(1);
  if (p->thread != nullptr) wq_thrd_close(p->thread, 100);
  if (p->in != nullptr) fclose(p->in);
  if (p->out != nullptr) fclose(p->out);
  PROC_LOG(1, "destroy process<%p:%d> for command '%s' wait child pid %d exit\n", self, p->pid,
           p->command, p->pid);
  if (p->pid > 0) reap(p->pid);
  PROC_LOG(1, "destroy process<%p:%d> for command '%s' success\n", self, p->pid, p->command);
  delete p;
}

extern "C" int wq_process_is_running(wq_process* p) {
  if (p == nullptr || p->pid <= 0) return 0;
  siginfo_t info;
  memset(&info, 0, sizeof info);
  // WNOWAIT: the zombie keeps the process group id reserved for destroy.
  if (waitid(P_PID, static_cast<id_t>(p->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return 0;
  return info.si_pid == 0 ? 1 : 0;
}

extern "C" int wq_process_setpriority(wq_process* p, int priority) {
  if (p == nullptr || p->pid <= 0) return -1;
  return setpriority(PRIO_PROCESS, static_cast<id_t>(p->pid), priority);
}

extern "C" FILE* wq_process_get_stdin(wq_process* p) { return p != nullptr ? p->in : nullptr; }

extern "C" int wq_process_get_child_pid(wq_process* p) { return p != nullptr ? p->pid : 0; }
