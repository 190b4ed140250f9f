// The load generator: one stress-ng child at a time.
#include "stress_test.h"

#include "board_root.h"

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr const char* kHogProgram = "/usr/bin/stress-ng";
constexpr int kStopPollMs = 10;

// Writes a constant text on standard error; safe between fork and exec.
void write_stderr(const char* text) {
  const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

// True once `pid` has ended (or is no child of ours); leaves it unreaped, so
// that its id, and with it its process group's, stays taken.
bool ended(pid_t pid, bool block) {
  for (;;) {
    siginfo_t info;
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG)) == 0) {
      return info.si_pid == pid;
    }
    if (errno != EINTR) return true;  // ECHILD: nothing left to wait for
  }
}

}  // namespace

const char* hog_timeout(int type) {
  switch (type) {
    case kHogPhase:
      return "50s";
    case kHogBurst:
      return "10s";
    default:
      return "1209600s";
  }
}

void reset_stop_signals() {
  // stress-ng stops on SIGQUIT only if it can receive it: a signal blocked or
  // ignored here would be inherited across exec. Defaults first: a stop
  // request already pending would be discarded were it unblocked while still
  // ignored.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigaction(SIGINT, &defaults, nullptr);
  sigaction(SIGQUIT, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

bool StressTest::SpawnSystemHog(int type) {
  const char* const argv[] = {kHogProgram, "--cpu", "4", "-vm", "1", "--vm-bytes", "134217728", "-u", "1",
                              "-s", "2", "--timeout", hog_timeout(type), "-q", nullptr};
  char* const envp[] = {nullptr};
  const std::string program = board_path(kHogProgram);
  struct stat st;
  if (stat(program.c_str(), &st) != 0) return false;

  StopSystemHog();

  // Everything the child needs is prepared here: between fork and exec only
  // async-signal-safe calls, since other threads may hold the heap's locks.
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // A group of its own: its workers can be found and stopped with it.
    setpgid(0, 0);
    reset_stop_signals();
    // No load outlives the test, even one that crashes.
    if (prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || getppid() != parent) _exit(1);
    errno = 0;
    if (nice(10) == -1 && errno != 0) write_stderr("change process priority error..\n");
    execve(program.c_str(), const_cast<char* const*>(argv), envp);
    // _exit: exit would flush copies of the parent's buffered output.
    _exit(1);
  }
  setpgid(pid, pid);  // either side may come first
  m_child = pid;
  return true;
}

void StressTest::StopSystemHog() {
  if (m_child <= 0) return;
  const pid_t pid = m_child;
  m_child = 0;
  kill(pid, SIGQUIT);
  bool done = false;
  for (int waited = 0; !done && waited < s_hogStopGraceMs; waited += kStopPollMs) {
    done = ended(pid, false);
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
  }
  if (!done) {
    // A load that does not stop must not hold the test up.
    kill(pid, SIGKILL);
    ended(pid, true);
  }
  // Workers (and their children) still ending must not outlive it either.
  kill(-pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}
