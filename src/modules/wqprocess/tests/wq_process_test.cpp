/*
 * Exercises wq_process with gtest: command strings split at spaces, output handed line by line to
 * a callback on the reader thread and then one null, interrupting the whole process group on
 * destroy, and reaping. Scripts are written into a BoardTree owned by the fixture. Collector
 * gathers callback calls under a mutex and wakes waiters through a condition variable. wait_until
 * and process_state poll state that no callback reports. Failure paths are forced by wrapping
 * wq_thrd_open at link time and by lowering the descriptor limit.
 */
#include "wq_process.h"

#include "board_tree.h"
#include "wq_base.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The test links with --wrap=wq_thrd_open: when set, this runs in place of
// the reader thread's creation, which then fails.
std::function<void()> fail_thread_open;

// Real wq_thrd_open, supplied by the linker's --wrap.
extern "C" wq_thrd* __real_wq_thrd_open(const char* name, int priority, int policy,
                                        size_t stack_size, wq_thrd_entry entry, void* arg,
                                        int flags);
// Runs inside wq_process_create after the fork, so the hook can still watch the child before
// create takes its failure path with errno EAGAIN.
extern "C" wq_thrd* __wrap_wq_thrd_open(const char* name, int priority, int policy,
                                        size_t stack_size, wq_thrd_entry entry, void* arg,
                                        int flags) {
  if (fail_thread_open) {
    fail_thread_open();
    errno = EAGAIN;
    return nullptr;
  }
  return __real_wq_thrd_open(name, priority, policy, stack_size, entry, arg, flags);
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What the reader thread hands to the callback, with the time of each call.
struct Collector {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> lines;
  // Counts null callbacks; exactly one is expected per process.
  int nulls = 0;
  // Set when a line arrives after a null, which the tests expect never to happen.
  bool null_after_line = false;

  // Called on the reader thread; waiters are woken while the lock is held.
  static void callback(wq_process*, const char* line, void* user) {
    auto* self = static_cast<Collector*>(user);
    std::lock_guard<std::mutex> hold(self->lock);
    if (line == nullptr) {
      ++self->nulls;
    } else {
      if (self->nulls > 0) self->null_after_line = true;
      self->lines.emplace_back(line);
    }
    self->changed.notify_all();
  }

  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(lock);
    // The predicate is evaluated under the lock; the result is false if the limit passes first.
    return changed.wait_for(hold, limit, done);
  }
  bool wait_lines(size_t n, std::chrono::milliseconds limit) {
    return wait_for([&] { return lines.size() >= n; }, limit);
  }
  bool wait_end(std::chrono::milliseconds limit) {
    return wait_for([&] { return nulls > 0; }, limit);
  }
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> hold(lock);
    return lines;
  }
  int null_count() {
    std::lock_guard<std::mutex> hold(lock);
    return nulls;
  }
};

class WqProcess : public ::testing::Test {
 protected:
  // Writes an executable shell script and returns its path.
  std::string script(const std::string& name, const std::string& body) {
    return tree_.write("/" + name, "#!/bin/sh\n" + body + "\n", 0755);
  }

  BoardTree tree_;
};

// Polls every 5 ms and returns false once the deadline has passed without done() holding.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// State letter from /proc/<pid>/stat, or 0 when the process is gone.
char process_state(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return 0;
  // The command name in parentheses may contain spaces or ')', so the state letter is found two
  // characters after the last ')': "123 (sleep) S 1 ..." gives 'S'.
  size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() ? text[paren + 2] : 0;
}

std::set<int> open_fds() {
  std::set<int> fds;
  DIR* d = opendir("/proc/self/fd");
  // Entries starting with '.' are the directory's own links and are skipped.
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') fds.insert(atoi(e->d_name));
  }
  // The descriptor of the listing itself is not counted.
  fds.erase(dirfd(d));
  closedir(d);
  return fds;
}

TEST_F(WqProcess, SplitsTheCommandIntoWordsAtRunsOfSpaces) {
  // The script prints its argument count and then each argument in brackets.
  const std::string args = script("args", "echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done");
  struct Case {
    std::string command;
    std::vector<std::string> expected;
  };
  // Runs of spaces collapse, leading and trailing spaces vanish, and quotes are not interpreted.
  const std::vector<Case> cases = {
      {args + "   one", {"1\n", "[one]\n"}},
      {"  " + args + " a  b   c  ", {"3\n", "[a]\n", "[b]\n", "[c]\n"}},
      {args + " 'not quoted'", {"2\n", "['not]\n", "[quoted']\n"}},
      {args, {"0\n"}},
  };
  for (const auto& c : cases) {
    Collector out;
    wq_process* p = wq_process_create(c.command.c_str(), Collector::callback, &out);
    ASSERT_NE(p, nullptr) << c.command;
    EXPECT_TRUE(out.wait_end(10s)) << c.command;
    EXPECT_EQ(out.snapshot(), c.expected) << c.command;
    wq_process_destroy(p);
  }
}

TEST_F(WqProcess, KeepsAtMost128WordsAndTheFirst511BytesOfTheCommand) {
  const std::string count = script("count", "echo \"$# ${#1}\"");

  std::string many = count;
  // The program plus 140 words exceeds the 128-word limit, so 127 arguments reach the script;
  // ${#1} is 1 for "a".
  for (int i = 0; i < 140; ++i) many += " a";
  std::string long_word = count + " " + std::string(600, 'x');
  // The 511 kept bytes include the script path and one space; e.g. a 40-byte path leaves 511 - 41
  // = 470 x's.
  const size_t kept = 511 - count.size() - 1;

  struct Case {
    std::string command;
    std::string expected;
  };
  for (const Case& c : {Case{many, "127 1\n"}, Case{long_word, "1 " + std::to_string(kept) + "\n"}}) {
    Collector out;
    wq_process* p = wq_process_create(c.command.c_str(), Collector::callback, &out);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(out.wait_end(10s));
    EXPECT_EQ(out.snapshot(), std::vector<std::string>{c.expected});
    wq_process_destroy(p);
  }
}

TEST_F(WqProcess, DeliversOutputAsLinesThenOneNull) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> expected;
  };
  // Full-buffer piece size: a line longer than this is handed over in pieces without a line end.
  const std::string x4094(4094, 'x');
  const std::vector<Case> cases = {
      {"three lines", "echo one; echo two; echo three", {"one\n", "two\n", "three\n"}},
      {"stderr too", "echo out; echo err >&2", {"out\n", "err\n"}},
      {"long line", "head -c 5000 /dev/zero | tr '\\0' x; echo",
       {x4094, std::string(906, 'x') + "\n"}},
      {"exactly one piece", "head -c 4094 /dev/zero | tr '\\0' x; echo", {x4094, "\n"}},
      {"line in two writes", "printf 'ab'; sleep 0.2; printf 'c\\nd\\n'", {"abc\n", "d\n"}},
      {"no final line end", "printf 'one\\ntail'", {"one\n", "tail"}},
      {"no output", "exit 0", {}},
  };
  for (const auto& c : cases) {
    Collector out;
    wq_process* p = wq_process_create(script("out", c.body).c_str(), Collector::callback, &out);
    ASSERT_NE(p, nullptr) << c.name;
    ASSERT_TRUE(out.wait_end(10s)) << c.name;
    EXPECT_EQ(out.snapshot(), c.expected) << c.name;
    // The output can end before the child has exited, so this waits for the exit.
    EXPECT_TRUE(wait_until([&] { return wq_process_is_running(p) == 0; }, 5s)) << c.name;
    wq_process_destroy(p);
    // Destroy must not deliver a second null.
    EXPECT_EQ(out.null_count(), 1) << c.name;
    EXPECT_FALSE(out.null_after_line) << c.name;
  }
}

TEST_F(WqProcess, LinesArriveWhileTheChildKeepsRunning) {
  // Once running, the child answers a line on its standard input with two
  // lines in one write and a partial third, then stays silent.
  Collector out;
  const std::string body = "echo ready; read go; printf 'a\\nb\\nc'; exec sleep 100";
  wq_process* p = wq_process_create(script("burst", body).c_str(), Collector::callback, &out);
  ASSERT_NE(p, nullptr);
  // "ready" shows the script has reached its read from standard input.
  ASSERT_TRUE(out.wait_lines(1, 10s));

  FILE* in = wq_process_get_stdin(p);
  ASSERT_NE(in, nullptr);
  fputs("go\n", in);
  fflush(in);
  // Held-back lines would only come with the child's next write, i.e. never.
  EXPECT_TRUE(out.wait_lines(3, 2s));
  EXPECT_EQ(out.snapshot(), (std::vector<std::string>{"ready\n", "a\n", "b\n"}));
  // The child is sleeping, not exited.
  EXPECT_EQ(wq_process_is_running(p), 1);

  // Destroy passes on the partial line before the final null.
  wq_process_destroy(p);
  // Destroy runs synchronously, so the callbacks have finished by the time it returns.
  EXPECT_EQ(out.snapshot(), (std::vector<std::string>{"ready\n", "a\n", "b\n", "c"}));
  EXPECT_EQ(out.null_count(), 1);
}

TEST_F(WqProcess, DestroyInterruptsTheWholeProcessGroup) {
  // The grandchild runs in the foreground so that the shell does not shield
  // it from SIGINT; it prints its own pid first.
  const std::string body = "sh -c 'echo $$; exec sleep 100'\necho never";
  // The test process's SIGINT disposition is inherited by the child, so both settings are tried.
  for (bool parent_ignores_sigint : {false, true}) {
    struct sigaction old_action;
    struct sigaction ignore = {};
    ignore.sa_handler = parent_ignores_sigint ? SIG_IGN : SIG_DFL;
    sigaction(SIGINT, &ignore, &old_action);

    Collector out;
    wq_process* p = wq_process_create(script("tree", body).c_str(), Collector::callback, &out);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(out.wait_lines(1, 10s));
    // The grandchild's first line is its pid.
    const int grandchild = atoi(out.snapshot()[0].c_str());
    ASSERT_GT(grandchild, 0);
    const int child = wq_process_get_child_pid(p);

    wq_process_destroy(p);
    // Restored only after destroy, so the child was started under the tested disposition.
    sigaction(SIGINT, &old_action, nullptr);

    EXPECT_EQ(out.null_count(), 1);
    // "echo never" was not reached, so the shell was interrupted while the grandchild ran.
    EXPECT_EQ(out.snapshot(), std::vector<std::string>{out.snapshot()[0]});
    // Reaped by destroy, so no longer our child.
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);
    EXPECT_TRUE(wait_until([&] {
      char s = process_state(grandchild);
      // A zombie counts as ended, as does a vanished process.
      return s == 0 || s == 'Z';
    }, 5s)) << "grandchild survived, parent ignores SIGINT: " << parent_ignores_sigint;
  }
}

TEST_F(WqProcess, MissingProgramExitsWith127AndNoOutput) {
  Collector out;
  // execvp fails in the child, which then exits with 127 and prints nothing.
  wq_process* p = wq_process_create("/nonexistent/program --flag", Collector::callback, &out);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(out.wait_end(10s));
  EXPECT_TRUE(out.snapshot().empty());

  siginfo_t info = {};
  // WNOWAIT reads the status while leaving the child for destroy to reap.
  ASSERT_EQ(waitid(P_PID, wq_process_get_child_pid(p), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(info.si_code, CLD_EXITED);
  EXPECT_EQ(info.si_status, 127);
  EXPECT_EQ(wq_process_is_running(p), 0);
  wq_process_destroy(p);
}

TEST_F(WqProcess, IsRunningLeavesTheReapToDestroy) {
  // Without a callback the reader still runs; nothing is collected.
  wq_process* p = wq_process_create(script("quick", "exit 3").c_str(), nullptr, nullptr);
  ASSERT_NE(p, nullptr);
  const int pid = wq_process_get_child_pid(p);
  ASSERT_TRUE(wait_until([&] { return wq_process_is_running(p) == 0; }, 10s));

  // Still ours to reap: its process group id cannot have been reused.
  siginfo_t info = {};
  // Status 3 is still readable, which proves is_running did not reap the child.
  ASSERT_EQ(waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT), 0);
  EXPECT_EQ(info.si_pid, pid);
  EXPECT_EQ(info.si_status, 3);

  auto start = Clock::now();
  wq_process_destroy(p);
  // The output has ended: no wait for a reader timeout.
  EXPECT_LT(Clock::now() - start, 900ms);
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
}

TEST_F(WqProcess, DestroyRightAfterCreateReturns) {
  // A parent that ignores SIGINT hands that to the child until the child
  // resets it: an interrupt sent in between must not be lost.
  const std::string sleeper = script("sleeper", "exec sleep 100");
  // Each disposition gets 20 create/destroy rounds with no pause between them.
  for (bool parent_ignores_sigint : {false, true}) {
    struct sigaction old_action;
    struct sigaction ignore = {};
    ignore.sa_handler = parent_ignores_sigint ? SIG_IGN : SIG_DFL;
    sigaction(SIGINT, &ignore, &old_action);
    for (int i = 0; i < 20; ++i) {
      Collector out;
      wq_process* p = wq_process_create(sleeper.c_str(), Collector::callback, &out);
      ASSERT_NE(p, nullptr);
      const int pid = wq_process_get_child_pid(p);
      const auto start = Clock::now();
      wq_process_destroy(p);
      // The sleeper runs 100 s; finishing well under that means the SIGINT ended it.
      EXPECT_LT(Clock::now() - start, 30s) << "the interrupt was lost, parent ignores SIGINT: "
                                           << parent_ignores_sigint;
      EXPECT_EQ(out.null_count(), 1);
      EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    }
    sigaction(SIGINT, &old_action, nullptr);
  }
}

TEST_F(WqProcess, PriorityAndAccessors) {
  wq_process* p = wq_process_create(script("sleeper", "exec sleep 100").c_str(), nullptr, nullptr);
  ASSERT_NE(p, nullptr);
  const int pid = wq_process_get_child_pid(p);
  EXPECT_GT(pid, 0);
  // The child leads its own process group.
  EXPECT_EQ(getpgid(pid), pid);
  EXPECT_EQ(wq_process_setpriority(p, 7), 0);
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(pid)), 7);
  EXPECT_EQ(wq_process_is_running(p), 1);
  wq_process_destroy(p);

  // Each accessor handles a null handle: setpriority gives -1, is_running 0, get_stdin null, and
  // destroy does nothing.
  EXPECT_EQ(wq_process_setpriority(nullptr, 1), -1);
  EXPECT_EQ(wq_process_is_running(nullptr), 0);
  EXPECT_EQ(wq_process_get_stdin(nullptr), nullptr);
  wq_process_destroy(nullptr);
}

TEST_F(WqProcess, CreateThatFailsAfterTheForkEndsTheChildsGroup) {
  // The child leaves a background grandchild (immune to SIGINT, as in any
  // non-interactive shell) and tells its pid once it runs.
  const std::string pid_file = tree_.path("/grandchild.pid");
  // Written under a temporary name and renamed, so the file exists only once it holds the complete
  // pid.
  const std::string body =
      "sleep 100 &\necho $! > " + pid_file + ".new && mv " + pid_file + ".new " + pid_file +
      "\nexec sleep 100";
  const std::string command = script("tree", body);
  // Taken before create, so any descriptor the failed create leaves open shows up in the
  // comparison.
  const std::set<int> before = open_fds();

  int grandchild = 0;
  fail_thread_open = [&] {
    // Blocks create's thread start until the child has started its grandchild.
    EXPECT_TRUE(wait_until([&] { return tree_.exists("/grandchild.pid"); }, 10s));
    grandchild = atoi(tree_.read("/grandchild.pid").c_str());
  };
  wq_process* p = wq_process_create(command.c_str(), nullptr, nullptr);
  fail_thread_open = nullptr;
  EXPECT_EQ(p, nullptr);
  if (p != nullptr) wq_process_destroy(p);

  EXPECT_EQ(open_fds(), before);
  // The child was reaped: nothing is left to wait for.
  errno = 0;
  // With ECHILD, the test process has no child left, reaped or not.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  ASSERT_GT(grandchild, 0);
  // The background grandchild ignores SIGINT, so only a signal that cannot be ignored, sent to the
  // group, ends it.
  EXPECT_TRUE(wait_until([&] {
    char s = process_state(grandchild);
    return s == 0 || s == 'Z';
  }, 5s)) << "the grandchild survived";
}

TEST_F(WqProcess, FailedCreateLeaksNoDescriptor) {
  // Fill every hole below the highest open descriptor, then allow exactly
  // `spare` more: 1 fails the first pipe, 3 fails the second.
  std::vector<int> fillers;
  const int highest = *open_fds().rbegin();
  // Each open returns the lowest free descriptor, so this fills every hole up to highest and stops
  // at the first one beyond it.
  for (int fd; (fd = open("/dev/null", O_RDONLY)) < highest;) fillers.push_back(fd);
  // Closes that extra descriptor, leaving 0 through highest all open.
  close(highest + 1);
  struct rlimit old_limit;
  getrlimit(RLIMIT_NOFILE, &old_limit);

  for (int spare : {1, 3}) {
    const std::set<int> before = open_fds();
    struct rlimit low = old_limit;
    // Example: with spare 1 the first pipe needs two descriptors and fails; with spare 3 the first
    // pipe takes two and the second finds only one.
    low.rlim_cur = static_cast<rlim_t>(highest + 1 + spare);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    wq_process* p = wq_process_create("/bin/true", nullptr, nullptr);
    // The old limit is restored before any check that could end the test early.
    setrlimit(RLIMIT_NOFILE, &old_limit);
    EXPECT_EQ(p, nullptr) << spare;
    if (p != nullptr) wq_process_destroy(p);
    EXPECT_EQ(open_fds(), before) << spare;
  }
  // Releases the fillers so later tests see the usual descriptor layout.
  for (int fd : fillers) close(fd);
}

}  // namespace
