/*
 * Runs a program under test with fork and execve. Its standard error goes through a close-on-exec
 * pipe, which a detached thread drains into an ErrStream shared with the ChildProcess; tests read
 * or wait on that text under its mutex. wait_exit polls waitpid and caches the decoded status, and
 * the destructor kills only while none is cached. The free functions read /proc for a process's
 * state, threads and children, and ReachableCopy puts a copy of a program where other users can
 * run it.
 */
#include "child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

// For example, a normal exit with code 3 gives 3, and death by signal 9 gives 137. Any other
// status gives -1.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Only async-signal-safe calls: the test process has threads.
[[noreturn]] void exec_child(char* const* argv, char* const* envp, int err_fd,
                             const SpawnOptions& options) {
  // All dispositions are set to default and the mask is emptied, whatever the test runner set.
  // Signals that cannot be changed just make sigaction fail, which is ignored.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) sigaction(s, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // dup2 does not carry close-on-exec to the new descriptor, so the pipe's write end survives exec
  // as standard error, while its original descriptor closes.
  int null_fd = open("/dev/null", O_RDWR);
  dup2(null_fd, STDIN_FILENO);
  dup2(err_fd, STDERR_FILENO);
  // Groups, then gid, then uid: once the uid is dropped, the process could no longer change its
  // groups or gid. Exit 126 marks a failed identity change, 127 a failed exec.
  if (options.groups && setgroups(options.groups->size(), options.groups->data()) != 0) _exit(126);
  if (options.gid && setgid(*options.gid) != 0) _exit(126);
  if (options.uid && setuid(*options.uid) != 0) _exit(126);
  execve(argv[0], argv, envp);
  _exit(127);
}

}  // namespace

// argv and the environment are built before fork, because the child may make only
// async-signal-safe calls. Entries from options.env are appended after the inherited ones.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const SpawnOptions& options) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  env_strings.insert(env_strings.end(), options.env.begin(), options.env.end());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of programs started later. In the child, only the
  // dup2'd standard error survives exec.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) exec_child(args.data(), envp.data(), pipe_fds[1], options);
  // The parent drops its write end, so the reader sees end-of-file once every process holding the
  // child's standard error has closed it.
  close(pipe_fds[1]);
  // The thread holds its own shared_ptr to the stream, so it may outlive this object.
  std::thread(&ChildProcess::read_err, pipe_fds[0], err_).detach();
}

ChildProcess::~ChildProcess() {
  // A cached status means the child was already reaped; otherwise it is killed and reaped, waiting
  // at most five seconds.
  if (!status_) {
    kill(pid_, SIGKILL);
    wait_exit(std::chrono::seconds(5));
  }
}

void ChildProcess::read_err(int fd, std::shared_ptr<ErrStream> stream) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // An interrupted read is retried; end-of-file or any other error ends the loop, and the stream
    // is marked closed.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    {
      std::lock_guard<std::mutex> lock(stream->mutex);
      stream->text.append(buffer, static_cast<size_t>(n));
    }
    stream->changed.notify_all();
  }
  close(fd);
  {
    std::lock_guard<std::mutex> lock(stream->mutex);
    stream->closed = true;
  }
  stream->changed.notify_all();
}

void ChildProcess::signal(int signal_number) const { kill(pid_, signal_number); }

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  // The status is cached because a reaped pid cannot be waited for again. A timeout leaves status_
  // empty, so a later call tries again.
  if (!status_) status_ = wait_pid_exit(pid_, timeout);
  return status_;
}

std::string ChildProcess::err() const {
  std::lock_guard<std::mutex> lock(err_->mutex);
  return err_->text;
}

std::vector<std::string> ChildProcess::err_lines() const {
  std::vector<std::string> lines;
  std::istringstream in(err());
  // getline splits on newlines; a last line without a newline is still returned.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool ChildProcess::wait_for_err(const std::string& text, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(err_->mutex);
  return err_->changed.wait_for(lock, timeout,
                                [&] { return err_->text.find(text) != std::string::npos; });
}

bool ChildProcess::wait_err_closed(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(err_->mutex);
  return err_->changed.wait_for(lock, timeout, [&] { return err_->closed; });
}

ReachableCopy::ReachableCopy(const std::string& program) {
  // mkdtemp creates the folder with mode 0700; chmod 0755 lets other users enter it. If either
  // fails, dir_ and path_ stay empty and the destructor does nothing.
  char pattern[] = "/tmp/reachable.XXXXXX";
  if (mkdtemp(pattern) == nullptr || chmod(pattern, 0755) != 0) return;
  dir_ = pattern;
  // Only the last path component is kept. With no slash, rfind returns npos, and npos + 1 wraps to
  // 0, so the whole name is used.
  file_ = dir_ + "/" + program.substr(program.rfind('/') + 1);
  std::ifstream in(program, std::ios::binary);
  std::ofstream out(file_, std::ios::binary);
  out << in.rdbuf();
  out.close();
  // path_ is set only if the read, the write and the chmod all succeeded. dir_ is already set, so
  // the destructor still removes a partial copy.
  if (in && out && chmod(file_.c_str(), 0755) == 0) path_ = file_;
}

ReachableCopy::~ReachableCopy() {
  if (dir_.empty()) return;
  unlink(file_.c_str());
  rmdir(dir_.c_str());
}

std::optional<int> wait_pid_exit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // The timeout is checked after waitpid, so even a zero timeout tries once. A waitpid error,
    // for example when the pid is not our child, returns nothing at once.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return decode_status(status);
    if (r < 0 || std::chrono::steady_clock::now() >= until) return std::nullopt;
    usleep(10 * 1000);
  }
}

std::string proc_status_field(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = name + ":";
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) {
      // Spaces and tabs around the value are trimmed: "State:\tS (sleeping)" gives "S (sleeping)".
      // A missing file or field gives an empty string.
      const size_t start = line.find_first_not_of(" \t", prefix.size());
      const size_t end = line.find_last_not_of(" \t");
      return start == std::string::npos ? std::string() : line.substr(start, end + 1 - start);
    }
  }
  return std::string();
}

bool process_alive(pid_t pid) {
  const std::string state = proc_status_field(pid, "State");
  // A state starting with Z is a zombie and X is dead; an empty state means no such process.
  return !state.empty() && state[0] != 'Z' && state[0] != 'X';
}

namespace {
std::vector<pid_t> numeric_entries(const std::string& path) {
  std::vector<pid_t> ids;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return ids;
  while (dirent* entry = readdir(dir)) {
    // atoi gives 0 for ".", ".." and other non-numeric names, so they are skipped.
    const pid_t id = std::atoi(entry->d_name);
    if (id > 0) ids.push_back(id);
  }
  closedir(dir);
  return ids;
}
}  // namespace

std::vector<pid_t> task_ids(pid_t pid) { return numeric_entries("/proc/" + std::to_string(pid) + "/task"); }

std::vector<pid_t> child_pids(pid_t parent) {
  std::vector<pid_t> children;
  for (pid_t pid : numeric_entries("/proc")) {
    // Both sides are compared as decimal text. A process that exits during the scan reads as
    // empty, so it is not counted.
    if (proc_status_field(pid, "PPid") == std::to_string(parent)) children.push_back(pid);
  }
  return children;
}
