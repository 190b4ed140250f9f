// A program under test as a real child process: default signal
// dispositions and an empty signal mask (whatever the test runner set),
// standard error captured, optional identity set before exec.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct SpawnOptions {
  std::vector<std::string> env;              // extra "NAME=value" entries
  std::optional<std::vector<gid_t>> groups;  // supplementary groups
  std::optional<gid_t> gid;
  std::optional<uid_t> uid;
};

class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv, const SpawnOptions& options = {});
  ~ChildProcess();  // kills and reaps the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int signal_number) const;
  // Exit status, 128 + n when ended by signal n, nothing on timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

  // Standard error so far, and its lines.
  std::string err() const;
  std::vector<std::string> err_lines() const;
  // Waits until standard error holds `text`.
  bool wait_for_err(const std::string& text, std::chrono::milliseconds timeout) const;
  // Waits until standard error is closed by every process holding it.
  bool wait_err_closed(std::chrono::milliseconds timeout) const;

 private:
  // Shared with the reader thread, which may outlive this object while a
  // daemonised grandchild still holds the pipe.
  struct ErrStream {
    std::mutex mutex;
    std::condition_variable changed;
    std::string text;
    bool closed = false;
  };
  static void read_err(int fd, std::shared_ptr<ErrStream> stream);

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::shared_ptr<ErrStream> err_ = std::make_shared<ErrStream>();
};

// A copy of a program in a fresh folder under /tmp that every user may
// enter, for running it as another user: the build tree may lie below a
// folder only its owner can enter. Removed with the object.
class ReachableCopy {
 public:
  explicit ReachableCopy(const std::string& program);
  ~ReachableCopy();
  ReachableCopy(const ReachableCopy&) = delete;
  ReachableCopy& operator=(const ReachableCopy&) = delete;

  // Empty when the copy could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string file_;
  std::string path_;
};

// Waits for any child of this process (a subreaper also gets orphaned
// grandchildren) with this pid; same result as ChildProcess::wait_exit.
std::optional<int> wait_pid_exit(pid_t pid, std::chrono::milliseconds timeout);

// Whether a process with this pid exists and is not a zombie.
bool process_alive(pid_t pid);

// One "Name:\tvalue" field of /proc/<pid>/status; empty when missing.
std::string proc_status_field(pid_t pid, const std::string& name);

// Thread ids of a process.
std::vector<pid_t> task_ids(pid_t pid);

// Pids of the children of `parent`, running or zombie.
std::vector<pid_t> child_pids(pid_t parent);
