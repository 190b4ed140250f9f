#include "sysutil.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int read_from_file(const char* path, void* buffer, int size) {
  if (path == nullptr || buffer == nullptr || size <= 0) return 0;
  FILE* file = fopen(path, "rb");
  if (file == nullptr) {
    if (errno != ENOENT) perror("fopen");
    return 0;
  }
  const size_t got = fread(buffer, 1, static_cast<size_t>(size), file);
  const bool failed = ferror(file) != 0;
  if (failed) perror("fread");
  fclose(file);
  return failed ? 0 : static_cast<int>(got);
}

namespace {

bool is_executable_file(const char* path) {
  struct stat st;
  return access(path, X_OK) == 0 && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Reads until `size` bytes, end of output or an error.
int read_all(int fd, char* out, int size) {
  int got = 0;
  while (got < size) {
    const ssize_t n = read(fd, out + got, static_cast<size_t>(size - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<int>(n);
  }
  return got;
}

}  // namespace

// The command is a program path and is started directly: no shell ever sees
// the text, so nothing in it can change what runs.
int read_from_process(const char* command, void* buffer, int size) {
  if (command == nullptr || buffer == nullptr || size <= 0) return 0;
  if (!is_executable_file(command)) return 0;

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    perror("popen");
    return 0;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  // A caller that ignores SIGPIPE must not leave the child writing forever
  // into a pipe nobody reads.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  char* const argv[] = {const_cast<char*>(command), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, command, &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    errno = rc;
    perror("popen");
    return 0;
  }

  const int got = read_all(pipe_fds[0], static_cast<char*>(buffer), size);
  // Closing first lets a child with more to say end on SIGPIPE.
  close(pipe_fds[0]);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return got;
}

int write_to_file(const char* path, const void* data, int length) {
  if (path == nullptr || data == nullptr || length <= 0) return 0;
  FILE* file = fopen(path, "w+");
  if (file == nullptr) return 0;
  const size_t put = fwrite(data, 1, static_cast<size_t>(length), file);
  // Buffered data that fails to reach the file (a full disk) was not written.
  bool failed = fflush(file) != 0;
  // Some files (sysfs, pipes) cannot be synced; the data has still reached them.
  fsync(fileno(file));
  failed = fclose(file) != 0 || failed;
  return failed ? 0 : static_cast<int>(put);
}
