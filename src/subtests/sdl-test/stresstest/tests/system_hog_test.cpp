// The load generator: a fake stress-ng that logs how it was started and
// stopped, then the real one.
#include "stress_test.h"

#include <gtest/gtest.h>

#include "board_tree.h"
#include "captured_output.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kHog = "/usr/bin/stress-ng";

// Polls `done` every 20 ms for up to `seconds`.
bool wait_until(const std::function<bool()>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// True while `pid` exists at all (a zombie included).
bool exists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

std::string start_line(pid_t pid, int nice, const char* timeout) {
  return "start " + std::to_string(pid) + " env=0 nice=" + std::to_string(nice) +
         " blocked=0 int=dfl quit=dfl argv=/usr/bin/stress-ng --cpu 4 -vm 1 --vm-bytes 134217728 -u 1 -s 2"
         " --timeout " +
         timeout + " -q";
}

// The signal state a background job of a shell starts with (SIGINT and
// SIGQUIT ignored), plus SIGQUIT blocked, for the life of the object.
class HostileSignals {
 public:
  HostileSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &int_);
    sigaction(SIGQUIT, &ignore, &quit_);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGQUIT);
    pthread_sigmask(SIG_BLOCK, &block, &mask_);
  }
  ~HostileSignals() {
    pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    sigaction(SIGINT, &int_, nullptr);
    sigaction(SIGQUIT, &quit_, nullptr);
  }

 private:
  struct sigaction int_ {}, quit_ {};
  sigset_t mask_{};
};

class SystemHog : public ::testing::Test {
 protected:
  // Installs a copy of `program` as the board's stress-ng.
  void Install(const std::string& program, int mode = 0755) {
    tree_.make_parents(kHog);
    std::filesystem::copy_file(program, tree_.path(kHog));
    chmod(tree_.path(kHog).c_str(), static_cast<mode_t>(mode));
  }
  std::string Log() const { return tree_.read("/usr/bin/stress-ng.log"); }
  bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }

  BoardTree tree_;
};

TEST_F(SystemHog, WithoutStressNgNothingStarts) {
  StressTest stress;
  for (int type : {kHogPhase, kHogBurst, kHogContinuous}) {
    EXPECT_FALSE(stress.SpawnSystemHog(type));
    EXPECT_EQ(stress.child(), 0);
  }
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "no process was created";
}

TEST_F(SystemHog, EachStartStopsAndReapsTheOneBefore) {
  Install(FAKE_STRESS_NG);
  const int nice = std::min(getpriority(PRIO_PROCESS, 0) + 10, 19);
  pid_t first = 0, second = 0;
  {
    StressTest stress;
    {
      HostileSignals hostile;  // what the child must not pass on to stress-ng
      ASSERT_TRUE(stress.SpawnSystemHog(kHogPhase));
      first = stress.child();
      ASSERT_GT(first, 0);
      ASSERT_TRUE(wait_until([&] { return LogHas("start " + std::to_string(first)); }, 30)) << Log();

      ASSERT_TRUE(stress.SpawnSystemHog(kHogBurst));
      second = stress.child();
      ASSERT_TRUE(wait_until([&] { return LogHas("start " + std::to_string(second)); }, 30)) << Log();
    }
    EXPECT_FALSE(exists(first)) << "reaped before the next start";
  }
  EXPECT_FALSE(exists(second)) << "reaped by the destructor";
  EXPECT_EQ(lines_of(Log()), (std::vector<std::string>{start_line(first, nice, "50s"),
                                                        "quit " + std::to_string(first),
                                                        start_line(second, nice, "10s"),
                                                        "quit " + std::to_string(second)}));
}

// A stop request that reaches the child before exec, while it still has the
// signal ignored and blocked as inherited, stays pending; it must end the
// child once the signals are reset, not be dropped (stress-ng would run on).
TEST(StopSignals, RequestPendingBeforeExecEndsTheChild) {
  for (int sig : {SIGQUIT, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      prctl(PR_SET_DUMPABLE, 0);  // no core file
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigaction(sig, &ignore, nullptr);
      sigset_t block;
      sigemptyset(&block);
      sigaddset(&block, sig);
      sigprocmask(SIG_BLOCK, &block, nullptr);
      kill(getpid(), sig);  // kept pending: it is blocked
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, sig) != 1) _exit(3);
      reset_stop_signals();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
  }
}

TEST_F(SystemHog, ContinuousLoadRunsForTwoWeeks) {
  Install(FAKE_STRESS_NG);
  StressTest stress;
  ASSERT_TRUE(stress.SpawnSystemHog(kHogContinuous));
  ASSERT_TRUE(wait_until([&] { return LogHas("--timeout 1209600s -q"); }, 30)) << Log();
}

TEST_F(SystemHog, ChildThatCannotRunStressNgExitsWithoutTheParentsOutput) {
  Install(FAKE_STRESS_NG, 0644);  // there, but not executable
  CapturedOutput output;
  std::printf("unflushed");  // still in the parent's buffer when it forks
  siginfo_t info{};
  {
    StressTest stress;
    ASSERT_TRUE(stress.SpawnSystemHog(kHogBurst));
    ASSERT_TRUE(wait_until(
        [&] {
          info.si_pid = 0;
          return waitid(P_PID, static_cast<id_t>(stress.child()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                 info.si_pid != 0;
        },
        30));
  }
  EXPECT_EQ(info.si_code, CLD_EXITED);
  EXPECT_EQ(info.si_status, 1);
  EXPECT_EQ(output.text(), "unflushed");
}

TEST_F(SystemHog, LoadThatIgnoresQuitIsKilled) {
  // SIG_IGN survives exec: this stress-ng cannot be stopped politely.
  tree_.write(kHog, "#!/bin/sh\ntrap '' QUIT\nexec /bin/sleep 3600\n", 0755);
  pid_t pid = 0;
  {
    StressTest stress;
    ASSERT_TRUE(stress.SpawnSystemHog(kHogBurst));
    pid = stress.child();
    char exe[64];
    std::snprintf(exe, sizeof exe, "/proc/%d/exe", pid);
    ASSERT_TRUE(wait_until([&] { return std::filesystem::read_symlink(exe).filename() == "sleep"; }, 30));
  }
  EXPECT_FALSE(exists(pid));
}

// Processes running the board's stress-ng copy: the load and its workers.
std::vector<pid_t> hog_processes(const std::string& exe) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::error_code ec;
    if (std::filesystem::read_symlink("/proc/" + std::string(entry->d_name) + "/exe", ec) == exe) {
      found.push_back(pid);
    }
  }
  closedir(proc);
  return found;
}

TEST_F(SystemHog, RealStressNgStopsWithEveryWorker) {
  ASSERT_EQ(access(kHog, X_OK), 0) << "stress-ng is installed by scripts/install-deps.sh";
  // Its own copy, so that its processes are told apart from other tests'.
  Install(kHog);
  const std::string exe = tree_.path(kHog);
  {
    StressTest stress;
    ASSERT_TRUE(stress.SpawnSystemHog(kHogBurst));
    EXPECT_TRUE(wait_until([&] { return hog_processes(exe).size() > 1; }, 30)) << "no workers started";
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // Killed workers may take a moment to leave /proc; a load left running
  // would stay for the rest of its 10 s and more.
  EXPECT_TRUE(wait_until([&] { return hog_processes(exe).empty(); }, 5)) << hog_processes(exe).size() << " left";
}

}  // namespace
