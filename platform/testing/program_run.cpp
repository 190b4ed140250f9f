/*
 * Starts a program under test as a child process and collects its standard output and standard
 * error in memory while it runs. The constructor builds argument and environment arrays, makes one
 * close-on-exec pipe per stream, forks, and starts one reader thread per pipe. The reader threads
 * append to out_ and err_ under mutex_ and wake changed_ on each change, which is what wait_exit
 * and wait_for_out wait on. Once wait_exit has stored status_, signal and the destructor leave the
 * process alone.
 */
#include "program_run.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

extern char** environ;

namespace {

// Keeps each inherited entry whose name no extra entry uses, then appends the extras, so an extra
// replaces rather than duplicates: with PATH=/bin and HOME=/h inherited and extra PATH=/x, the
// result is HOME=/h, PATH=/x.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || x.substr(0, x.find('=')) == name;
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// The pointers point into `strings`, which must not change or be destroyed before exec; the
// trailing null pointer ends the array as execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ProgramRun::ProgramRun(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  if (argv.empty()) throw std::invalid_argument("no program");
  // Everything the child needs is built before fork: only exec follows it.
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = merged_environment(env);
  std::vector<char*> arg_ptrs = pointers(args);
  std::vector<char*> env_ptrs = pointers(envs);
  int out[2], err[2];
  // Close-on-exec keeps every pipe end out of the program except the copies dup2 places on
  // descriptors 1 and 2, so a reader sees end of stream once the program's copies are closed.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    throw std::runtime_error("pipe");
  }
  pid_ = fork();
  // Handlers are reset at exec, but an ignored signal and the signal mask would otherwise carry
  // over from the test process; setting SIGKILL and SIGSTOP fails and is ignored.
  if (pid_ == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // If /dev/null cannot be opened, standard input stays the one inherited.
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, STDIN_FILENO);
    execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
    // Reached only when execve fails; _exit skips the atexit handlers and stdio buffers copied
    // from the parent, and wait_exit then reports 127.
    _exit(127);
  }
  // The parent's write ends must close on every path, or the readers would never see end of
  // stream.
  close(out[1]);
  close(err[1]);
  if (pid_ < 0) {
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("fork");
  }
  // Each reader receives its read end by value and closes it when it is done.
  out_reader_ = std::thread([this, fd = out[0]] { read_stream(fd, &out_); });
  err_reader_ = std::thread([this, fd = err[0]] { read_stream(fd, &err_); });
}

// The child is killed only when no status was collected; each join then waits for its reader to
// see end of stream.
ProgramRun::~ProgramRun() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

// End of stream and any read error other than EINTR both mark the stream closed and end the
// thread.
void ProgramRun::read_stream(int fd, Stream* stream) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (n <= 0) {
      stream->closed = true;
      changed_.notify_all();
      break;
    }
    stream->text.append(buf, static_cast<size_t>(n));
    changed_.notify_all();
  }
  close(fd);
}

// Once the child has been reaped, its pid could belong to an unrelated process, so no signal is
// sent.
void ProgramRun::signal(int signal_number) const {
  if (pid_ > 0 && !status_) kill(pid_, signal_number);
}

std::optional<int> ProgramRun::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // exit(3) gives 3; death by SIGKILL (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The program has ended; a grandchild could still hold the streams, so
  // their end is waited for within what is left of the timeout.
  std::unique_lock<std::mutex> lock(mutex_);
  // Waits until the later of the original deadline and five seconds from now; the status is
  // returned whether or not both streams have closed by then.
  changed_.wait_until(lock, std::max(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(5)),
                      [this] { return out_.closed && err_.closed; });
  return status_;
}

std::string ProgramRun::out() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_.text;
}

std::string ProgramRun::err() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_.text;
}

// Waiting stops early when standard output closes, and the result is true only if the text is
// actually there, so a stream that ends without it gives false before the timeout.
bool ProgramRun::wait_for_out(const std::string& text, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return out_.text.find(text) != std::string::npos || out_.closed;
  }) && out_.text.find(text) != std::string::npos;
}
