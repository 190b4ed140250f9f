#include "daemon_frame.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <grp.h>
#include <grpcpp/grpcpp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "daemon_log.h"
#include "statehub_calls.h"
#include "timing.h"

void usage() {
  std::fputs("...\n", stderr);
  std::fflush(stderr);
  std::exit(kExitUsage);
}

DaemonOptions parse_options(int argc, char** argv) {
  DaemonOptions options;
  int c;
  // The parser's own diagnostics stay on: they precede "..." for an unknown
  // letter or a missing value.
  while ((c = getopt(argc, argv, "fp:u:g:o:")) != -1) {
    switch (c) {
      case 'f':
        options.foreground = true;
        break;
      case 'p':
        options.pid_file = optarg;
        break;
      case 'u':
        options.user = optarg;
        break;
      case 'g':
        options.group = optarg;
        break;
      default:  // 'o', an unknown letter or a missing value
        usage();
    }
  }
  if (optind < argc) usage();
  return options;
}

int set_user_group(const char* user, const char* group) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (user != nullptr) {
    struct passwd* pw = getpwnam(user);
    if (pw == nullptr) {
      log_message(LOG_ERR, "Login user %s does not exist", user);
      return -1;
    }
    uid = pw->pw_uid;
  }
  if (group != nullptr) {
    struct group* gr = getgrnam(group);
    if (gr == nullptr) {
      log_message(LOG_ERR, "Login group %s does not exist", group);
      return -1;
    }
    gid = gr->gr_gid;
  }
  if ((user != nullptr || group != nullptr) && geteuid() != 0) {
    log_message(LOG_ERR, "Must be super-user to set user and group ID (ruid = %d, euid = %d)",
                static_cast<int>(getuid()), static_cast<int>(geteuid()));
    return -1;
  }
  if (group != nullptr) {
    if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || getegid() != gid || getgid() != gid) {
      log_message(LOG_ERR, "Could not change group ID.");
      return -1;
    }
    log_message(LOG_INFO, "Group ID changed to %d", static_cast<int>(getgid()));
  }
  if (user != nullptr) {
    // Without this a daemon started by root would keep root's supplementary
    // groups after the user change.
    const gid_t kept = getegid();
    if (setgroups(1, &kept) != 0 || setuid(uid) != 0 || geteuid() != uid || getuid() != uid) {
      log_message(LOG_ERR, "Could not change user ID.");
      return -1;
    }
    log_message(LOG_INFO, "User ID changed to %d", static_cast<int>(getuid()));
  }
  if (geteuid() == 0) log_message(LOG_WARNING, "Warning: process is running as uid 0");
  if (getegid() == 0) log_message(LOG_WARNING, "Warning: process is running as gid 0");
  return 0;
}

namespace {

// The parent ends at once with status 0; -1 in the child when fork fails.
int fork_and_leave_parent(int attempt) {
  pid_t pid = fork();
  if (pid < 0) {
    log_message(LOG_CRIT, "could not fork (%d): %m", attempt);
    return -1;
  }
  // No exit handlers, no stdio flushes: they belong to the surviving process.
  if (pid > 0) _exit(0);
  return 0;
}

}  // namespace

int daemonize() {
  if (fork_and_leave_parent(1) != 0) return -1;
  if (setsid() < 0) return -1;
  if (fork_and_leave_parent(2) != 0) return -1;
  if (chdir("/") != 0) {
    // Cannot fail for "/"; the daemon would run on where it was anyway.
  }
  umask(027);
  close(STDIN_FILENO);
  close(STDOUT_FILENO);
  close(STDERR_FILENO);
  // The lowest free descriptors: 0, 1 and 2 in this order.
  if (open("/dev/null", O_RDONLY) < 0) {
    log_message(LOG_CRIT, "could not reopen stdin: %m");
    return -1;
  }
  if (open("/dev/null", O_WRONLY) < 0) {
    log_message(LOG_CRIT, "could not reopen stdout: %m");
    return -1;
  }
  if (open("/dev/null", O_RDWR) < 0) {
    log_message(LOG_CRIT, "could not reopen stderr: %m");
    return -1;
  }
  return 0;
}

int write_pid_file(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    log_message(LOG_CRIT, "Cannot create PID file: %m");
    return -1;
  }
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%d", static_cast<int>(getpid()));
  const ssize_t written = write(fd, text, static_cast<size_t>(length));
  const int saved = errno;
  close(fd);
  if (written != length) {
    errno = written < 0 ? saved : EIO;
    log_message(LOG_CRIT, "Cannot create PID file: %m");
    return -1;
  }
  return 0;
}

int remove_pid_file(const char* path) {
  if (unlink(path) != 0) {
    log_message(LOG_ERR, "Cannot unlink PID file: %m");
    return -1;
  }
  return 0;
}

namespace {

sigset_t terminating_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGQUIT);
  return set;
}

// Takes a pending SIGINT, SIGTERM or SIGQUIT without waiting; 0 when none.
int take_terminating_signal() {
  const sigset_t set = terminating_signals();
  const struct timespec zero = {0, 0};
  const int signal_number = sigtimedwait(&set, nullptr, &zero);
  return signal_number > 0 ? signal_number : 0;
}

gpr_timespec monotonic_after(std::chrono::milliseconds span) {
  return gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC), gpr_time_from_millis(span.count(), GPR_TIMESPAN));
}

}  // namespace

Result<std::shared_ptr<grpc::Channel>> connect_to_server(const std::string& address,
                                                         int* terminating_signal) {
  Result<std::shared_ptr<grpc::Channel>> result;
  std::shared_ptr<grpc::Channel> channel =
      grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
  if (!channel) {
    result.set_error(INTERNAL, "Failed to create channel");
    return result;
  }
  grpc_connectivity_state state = channel->GetState(true);
  while (state != GRPC_CHANNEL_READY) {
    if (terminating_signal == nullptr) {
      channel->WaitForStateChange(state, gpr_inf_future(GPR_CLOCK_MONOTONIC));
    } else {
      if (int signal_number = take_terminating_signal(); signal_number != 0) {
        *terminating_signal = signal_number;
        result.set_error(CANCELLED, "Interrupted by signal " + std::to_string(signal_number));
        return result;
      }
      channel->WaitForStateChange(state, monotonic_after(timing().connect_slice));
    }
    state = channel->GetState(true);
  }
  log_message(LOG_NOTICE, "Connected to statehub.");
  result.set_value(std::move(channel));
  return result;
}

namespace {

// Takes signals until a terminating one arrives, reaping children on SIGCHLD.
int wait_for_terminating_signal() {
  sigset_t set = terminating_signals();
  sigaddset(&set, SIGCHLD);
  for (;;) {
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0) continue;
    if (signal_number != SIGCHLD) return signal_number;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
}

// Takes a terminating signal that arrives while the start step runs on the
// main thread (blocked in a statehub call, say): it is logged and starts the
// shutdown's grace time, so that the start step's calls end, and the frame
// then goes straight to the stop step.
class StartSignalWatch {
 public:
  explicit StartSignalWatch(const char* ident)
      : thread_([this, ident] {
          const sigset_t set = terminating_signals();
          const struct timespec slice = {0, 50 * 1000 * 1000};
          while (!done_.load()) {
            const int signal_number = sigtimedwait(&set, nullptr, &slice);
            if (signal_number <= 0) continue;
            log_message(LOG_NOTICE, "%s terminating on signal %d.", ident, signal_number);
            statehub_calls::begin_shutdown(timing().shutdown_grace);
            signal_ = signal_number;
            return;
          }
        }) {}
  ~StartSignalWatch() { finish(); }
  StartSignalWatch(const StartSignalWatch&) = delete;
  StartSignalWatch& operator=(const StartSignalWatch&) = delete;

  // Ends the watch; the signal taken, or 0.
  int finish() {
    done_.store(true);
    if (thread_.joinable()) thread_.join();
    return signal_;
  }

 private:
  std::atomic<bool> done_{false};
  int signal_ = 0;  // written by the watch, read after the join
  std::thread thread_;
};

// Final part of every exit that follows a terminating signal.
int finish_shutdown(const char* ident, const DaemonOptions& options) {
  log_message(LOG_NOTICE, "%s terminate complete.", ident);
  if (options.pid_file && remove_pid_file(options.pid_file->c_str()) != 0) {
    log_message(LOG_ERR, "Unable to remove pid file.");
  }
  return kExitOk;
}

}  // namespace

int run_daemon(const char* ident, int argc, char** argv, const DaemonSteps& steps) {
  const DaemonOptions options = parse_options(argc, argv);

  int log_options = LOG_PID | LOG_CONS | LOG_NDELAY;
  if (options.foreground) log_options |= LOG_PERROR;
  open_log(ident, log_options, LOG_DAEMON, LOG_INFO);

  if (set_user_group(options.user ? options.user->c_str() : nullptr,
                     options.group ? options.group->c_str() : nullptr) != 0) {
    return kExitStartFailed;
  }
  if (!options.foreground && daemonize() != 0) {
    log_message(LOG_ERR, "Could not daemonize the process");
    return kExitStartFailed;
  }
  bool pid_file_written = false;
  if (options.pid_file) {
    if (write_pid_file(options.pid_file->c_str()) == 0) {
      pid_file_written = true;
    } else {
      log_message(LOG_ERR, "Unable to create pid file.");
    }
  }
  // A start-up failure after this point leaves no stale PID file.
  auto fail_start = [&]() {
    if (pid_file_written) remove_pid_file(options.pid_file->c_str());
    return kExitStartFailed;
  };

  // Before any thread exists, so every thread inherits it: only the main
  // thread takes signals, and only through sigwait.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, nullptr);

  log_message(LOG_NOTICE, "connecting to %s.", options.address.c_str());
  int early_signal = 0;
  Result<std::shared_ptr<grpc::Channel>> channel = connect_to_server(options.address, &early_signal);
  if (early_signal != 0) {
    // Stopped while statehub was still unreachable: nothing was started.
    log_message(LOG_NOTICE, "%s terminating on signal %d.", ident, early_signal);
    return finish_shutdown(ident, options);
  }
  if (!channel.ok()) {
    log_message(LOG_ERR, "Failed to connect to %s.", options.address.c_str());
    return fail_start();
  }

  int signal_number = 0;
  if (steps.start) {
    StartSignalWatch watch(ident);
    const int started = steps.start(*channel.value);
    signal_number = watch.finish();
    if (started != 0) {
      statehub_calls::end_shutdown();  // a signal during the start may have begun it
      return fail_start();
    }
  }
  if (signal_number == 0) {
    signal_number = wait_for_terminating_signal();
    log_message(LOG_NOTICE, "%s terminating on signal %d.", ident, signal_number);
    statehub_calls::begin_shutdown(timing().shutdown_grace);
  }
  if (steps.stop) steps.stop();
  statehub_calls::end_shutdown();
  return finish_shutdown(ident, options);
}
