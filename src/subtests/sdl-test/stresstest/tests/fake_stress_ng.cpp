// Stands in for stress-ng: appends what it was started with to
// "stress-ng.log" beside its own executable, then runs until SIGQUIT (logged)
// or for at most 30 s.
//
// Start line: "start <pid> env=<count> nice=<n> blocked=<count> int=<dfl|ign|handler>
// quit=<...> argv=<arguments joined by spaces>".
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

volatile sig_atomic_t g_quit = 0;

void on_quit(int) { g_quit = 1; }

std::string log_path() {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "/dev/null";
  std::string path(exe, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "stress-ng.log";
}

void append(const std::string& line) {
  FILE* log = std::fopen(log_path().c_str(), "a");
  if (log == nullptr) return;
  std::fputs(line.c_str(), log);
  std::fclose(log);
}

const char* disposition(int sig) {
  struct sigaction current {};
  sigaction(sig, nullptr, &current);
  if (current.sa_handler == SIG_DFL) return "dfl";
  if (current.sa_handler == SIG_IGN) return "ign";
  return "handler";
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  int env = 0;
  while (envp[env] != nullptr) ++env;
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  int blocked = 0;
  for (int sig = 1; sig < NSIG; ++sig) blocked += sigismember(&mask, sig) == 1;

  char head[192];
  std::snprintf(head, sizeof head, "start %d env=%d nice=%d blocked=%d int=%s quit=%s argv=", getpid(), env,
                getpriority(PRIO_PROCESS, 0), blocked, disposition(SIGINT), disposition(SIGQUIT));
  std::string line = head;
  for (int i = 0; i < argc; ++i) line += (i > 0 ? " " : "") + std::string(argv[i]);

  // The handler is in place before the start line tells anyone to signal.
  struct sigaction quit {};
  quit.sa_handler = on_quit;
  sigaction(SIGQUIT, &quit, nullptr);
  append(line + "\n");

  for (int waited = 0; !g_quit && waited < 30000; waited += 10) usleep(10000);
  if (!g_quit) return 2;
  append("quit " + std::to_string(getpid()) + "\n");
  return 0;
}
