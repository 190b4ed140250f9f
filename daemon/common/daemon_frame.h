// The process frame both daemons run in: options, syslog, identity change,
// daemonising, PID file, the all-signals mask, the statehub channel, the
// signal wait and the ordered shutdown. A daemon's main is
//
//   int main(int argc, char** argv) {
//     return run_daemon("beacond", argc, argv, DaemonSteps{start, stop});
//   }
//
// Free functions return 0 on success and -1 on failure, after logging why.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "result.h"

namespace grpc {
class Channel;
}

// statehub is always reached here.
inline constexpr const char* kStatehubAddress = "0.0.0.0:50051";

// Exit statuses of the process.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 64;
inline constexpr int kExitStartFailed = 71;

struct DaemonOptions {
  bool foreground = false;
  std::optional<std::string> pid_file;
  std::optional<std::string> user;
  std::optional<std::string> group;
  std::string address = kStatehubAddress;
};

// The program's own parts of the sequence.
struct DaemonSteps {
  // Runs once the channel is READY. Nonzero ends start-up with exit status
  // 71 (the step logs why; the frame removes the PID file). A terminating
  // signal while it runs starts the shutdown of the statehub calls at once
  // (statehub_calls.h); the stop step follows as soon as it returns.
  std::function<int(const std::shared_ptr<grpc::Channel>& channel)> start;
  // Runs after a terminating signal, before "terminate complete", within
  // the shutdown's grace time for statehub calls.
  std::function<void()> stop;
};

// Writes "..." and a newline to standard error; exit status 64.
[[noreturn]] void usage();

// getopt over "fp:u:g:o:"; any bad form ends in usage().
DaemonOptions parse_options(int argc, char** argv);

// Either name may be null. Group first, then user; warns when still root.
int set_user_group(const char* user, const char* group);

// Double fork and setsid; the intermediate processes exit with 0.
int daemonize();

// The process ID in decimal, no newline.
int write_pid_file(const char* path);
int remove_pid_file(const char* path);

// Opens the channel and waits until it is READY. Without
// `terminating_signal` it waits without limit. With it, it waits in slices
// and gives up as soon as SIGINT, SIGTERM or SIGQUIT is pending (they must
// be blocked): the signal is taken, stored there, and the Result is
// CANCELLED.
Result<std::shared_ptr<grpc::Channel>> connect_to_server(const std::string& address,
                                                         int* terminating_signal = nullptr);

// The whole life of a daemon process; returns its exit status.
int run_daemon(const char* ident, int argc, char** argv, const DaemonSteps& steps);
