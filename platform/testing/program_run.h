// Test support: a program under test run as a child process, with default
// signal dispositions, an empty signal mask, extra environment entries, and
// its standard output and standard error collected separately.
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

class ProgramRun {
 public:
  // Starts argv[0] (a path) with the environment of this process plus `env`
  // ("NAME=value", replacing an entry of the same name).
  explicit ProgramRun(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  ~ProgramRun();  // kills and reaps the child if it still runs
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int signal_number) const;
  // Exit status, 128 + n when ended by signal n, nothing on timeout. The
  // streams are read to their end before it returns a status.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

  std::string out() const;
  std::string err() const;
  // Waits until standard output holds `text`.
  bool wait_for_out(const std::string& text, std::chrono::milliseconds timeout) const;

 private:
  struct Stream {
    std::string text;
    bool closed = false;
  };
  void read_stream(int fd, Stream* stream);

  pid_t pid_ = -1;
  std::optional<int> status_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Stream out_;
  Stream err_;
  std::thread out_reader_;
  std::thread err_reader_;
};
