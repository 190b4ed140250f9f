// The UART loopback test's port exchange against a raw pty playing the plug,
// its worker and the console tool step.
#include "board_common.h"
#include "board_fixture.h"
#include "uart_loopback.h"

#include "board_root.h"
#include "board_tree.h"
#include "captured_output.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

// Lets a test make the worker fail to start.
std::atomic<bool> fail_thread_start{false};
extern "C" int __real_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                     void* (*entry)(void*), void* arg) {
  // EAGAIN is the error pthread_create gives when it lacks resources, so the worker sees an
  // ordinary start failure.
  if (fail_thread_start.load()) return EAGAIN;
  return __real_pthread_create(thread, attr, entry, arg);
}

namespace {

// What the far end of the port does with each pattern written to it.
enum class Plug {
  kEchoAtOnce,       // a loopback plug
  kTwoPieces,        // echoes in two pieces 20 ms apart, as a UART's receive FIFO hands them over
  kFromThirdWrite,   // plugged in only while the test runs
  kNoiseFirst,       // line noise with a NUL ahead of the echo
  kNever,            // no plug
};

// The port as a pty made raw; BOARD_ROOT's /dev/ttyS0 links to its far end
// and a thread on the near end plays the plug.
class PtyPort {
 public:
  // The pty is made raw so its line discipline neither echoes the written pattern back by itself
  // nor holds bytes until a line end; either would decide the exchange instead of the plug.
  PtyPort(const BoardTree& tree, Plug plug) : plug_(plug) {
    char name[64] = {};
    struct termios raw;
    memset(&raw, 0, sizeof raw);
    cfmakeraw(&raw);
    EXPECT_EQ(openpty(&master_, &slave_, name, &raw, nullptr), 0);
    tree.make_parents("/dev/ttyS0");
    // uart_open_port resolves /dev/ttyS0 under BOARD_ROOT, so the program opens the pty's slave
    // while play() works the master.
    EXPECT_EQ(symlink(name, tree.path("/dev/ttyS0").c_str()), 0);
    // The plug thread starts last, once both descriptors and the link exist.
    plug_thread_ = std::thread([this] { play(); });
  }
  // The thread is stopped and joined before the descriptors are closed, so play() never polls a
  // closed fd.
  ~PtyPort() {
    stop_ = true;
    plug_thread_.join();
    close(slave_);
    close(master_);
  }
  // Patterns (up to their NUL) the program wrote.
  int writes() const { return writes_.load(); }

 private:
  void send(const std::string& bytes) {
    if (write(master_, bytes.data(), bytes.size()) < 0) ADD_FAILURE() << "plug write failed";
  }
  void answer(const std::string& pattern) {
    switch (plug_) {
      case Plug::kEchoAtOnce: send(pattern); break;
      case Plug::kTwoPieces:
        // The first 10 bytes are sent, then the rest 20 ms later, so the program has to join two
        // reads to find the pattern.
        send(pattern.substr(0, 10));
        std::this_thread::sleep_for(20ms);
        send(pattern.substr(10));
        break;
      case Plug::kFromThirdWrite:
        // writes_ has already been counted for this pattern, so the third write is the first one
        // echoed: counts 1 and 2 get nothing and 3 gets the echo.
        if (writes_.load() >= 3) send(pattern);
        break;
      // The explicit length keeps the embedded NUL; a plain literal would end the string there.
      case Plug::kNoiseFirst: send(std::string("\x7f\0\x01", 3) + pattern); break;
      case Plug::kNever: break;
    }
  }
  void play() {
    std::string pending;
    while (!stop_) {
      struct pollfd pfd = {master_, POLLIN, 0};
      // A 20 ms poll lets the loop notice stop_ soon after the destructor sets it.
      if (poll(&pfd, 1, 20) <= 0) continue;
      char buf[256];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      pending.append(buf, static_cast<size_t>(n));
      // Every NUL ends one pattern, so patterns that arrive merged in one read or split across
      // reads are each counted once.
      for (size_t end; (end = pending.find('\0')) != std::string::npos;) {
        writes_++;
        answer(pending.substr(0, end + 1));
        pending.erase(0, end + 1);
      }
    }
  }

  Plug plug_;
  int master_ = -1;
  int slave_ = -1;
  // Set by the destructor on the test's thread and read by play().
  std::atomic<bool> stop_{false};
  std::atomic<int> writes_{0};
  std::thread plug_thread_;
};

class UartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This machine's own /dev/ttyS0 is its console.
    ASSERT_NE(board_path("/dev/ttyS0"), "/dev/ttyS0");
    install_board_tools(tree_);
    forget_loop_flag_calls();
  }
  // Reset here as well, so a test that fails midway cannot leave thread starts failing for later
  // tests.
  void TearDown() override { fail_thread_start = false; }

  // Runs the worker to its end.
  void run_worker(uart_test& test) {
    ASSERT_TRUE(uart_worker_start(&test));
    // Waits up to 6000 × 10 ms = 60 s for the worker before uart_worker_stop joins it.
    for (int i = 0; i < 6000 && test.worker.load() != UART_WORKER_FINISHED; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(test.worker.load(), UART_WORKER_FINISHED) << "the worker did not finish";
    uart_worker_stop(&test);
  }

  BoardTree tree_;
};

TEST_F(UartTest, ExchangeFindsThePatternWithinEachWindow) {
  struct Case {
    const char* name;
    Plug plug;
    // Fields in order: settle_ms, attempts, window_ms.
    uart_timing timing;
    int worker;  // state before the exchange
    int outcome;
    int min_writes;
    int max_writes;
  };
  // For example, "no plug" makes 3 attempts of 50 ms each and fails, while "stop requested"
  // returns 0 before any write.
  const std::vector<Case> cases = {
      {"echo at once", Plug::kEchoAtOnce, {0, 3, 500}, UART_WORKER_RUNNING, BOARD_RESULT_SUCCESS, 1, 3},
      {"echo in two pieces 20 ms apart", Plug::kTwoPieces, {0, 3, 500}, UART_WORKER_RUNNING,
       BOARD_RESULT_SUCCESS, 1, 3},
      {"a NUL of line noise ahead of the echo", Plug::kNoiseFirst, {0, 3, 500},
       UART_WORKER_RUNNING, BOARD_RESULT_SUCCESS, 1, 3},
      {"echo from the third write only", Plug::kFromThirdWrite, {0, 10, 300}, UART_WORKER_RUNNING,
       BOARD_RESULT_SUCCESS, 3, 10},
      {"no plug", Plug::kNever, {0, 3, 50}, UART_WORKER_RUNNING, BOARD_RESULT_FAILED, 0, 3},
      {"stop requested before the first attempt", Plug::kEchoAtOnce, {0, 3, 500}, UART_WORKER_STOP,
       0, 0, 0},
      {"loopback plug at the real timing", Plug::kEchoAtOnce, uart_timing(), UART_WORKER_RUNNING,
       BOARD_RESULT_SUCCESS, 1, 100},
  };
  for (const auto& c : cases) {
    // Each case gets its own tree, because symlink fails when /dev/ttyS0 is already linked.
    BoardTree tree;
    PtyPort port(tree, c.plug);
    const int fd = uart_open_port();
    ASSERT_GE(fd, 0) << c.name;
    // uart_loopback_exchange reads only this worker state, so a local atomic sets it per case.
    std::atomic<int> worker{c.worker};
    EXPECT_EQ(uart_loopback_exchange(fd, c.timing, worker), c.outcome) << c.name;
    close(fd);
    // Bounds on how many patterns the plug saw, e.g. at least 3 when only the third write is
    // echoed.
    EXPECT_GE(port.writes(), c.min_writes) << c.name;
    EXPECT_LE(port.writes(), c.max_writes) << c.name;
  }
}

TEST_F(UartTest, PortIsNeverOpenedAsControllingTerminal) {
  int master = -1;
  int slave = -1;
  char name[64] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  tree_.make_parents("/dev/ttyS0");
  ASSERT_EQ(symlink(name, tree_.path("/dev/ttyS0").c_str()), 0);
  // A session leader without a terminal takes the first tty it opens
  // without O_NOCTTY. Forked while this process has no other thread.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // setsid makes the child a session leader with no controlling terminal.
    setsid();
    const int fd = uart_open_port();
    // Exits 0 only if the port opened and /dev/tty still cannot be opened, i.e. opening the port
    // did not make it the child's terminal. _exit skips the parent's exit handlers in the child.
    _exit(fd >= 0 && open("/dev/tty", O_RDWR) < 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(slave);
  close(master);
}

TEST_F(UartTest, WorkerShowsTheOutcomeAndFinishes) {
  struct Case {
    const char* name;
    bool plugged;
    int result;
  };
  for (const Case& c : std::vector<Case>{{"plug in place", true, BOARD_RESULT_SUCCESS},
                                         {"port cannot be opened", false, BOARD_RESULT_FAILED}}) {
    BoardTree tree;
    std::unique_ptr<PtyPort> port;
    // Without a PtyPort there is no /dev/ttyS0 link, so uart_open_port fails and the worker shows
    // "failed".
    if (c.plugged) port = std::make_unique<PtyPort>(tree, Plug::kEchoAtOnce);
    forget_loop_flag_calls();
    uart_test test;
    // The 2 s plug-in wait is skipped.
    test.timing.settle_ms = 0;
    // Before the worker runs, step 1 draws 2 rows.
    EXPECT_EQ(uart_draw(&test, nullptr, nullptr, nullptr, 3, 4, 18, 38), 2) << c.name;
    run_worker(test);
    EXPECT_EQ(test.result.load(), c.result) << c.name;
    EXPECT_EQ(test.step.load(), 3) << c.name;
    // The worker set the cursor exactly once, to 1, when it showed the outcome.
    EXPECT_EQ(loop_flag_calls().cursor, std::vector<int>{1}) << c.name;
    EXPECT_EQ(uart_draw(&test, nullptr, nullptr, nullptr, 3, 4, 18, 38), 5) << c.name;
  }
}

// Stop is asked for at once, but the worker finishes its 2000 ms settle sleep first. It then sets
// step 2, opens the port and finds UART_WORKER_STOP before the first write, so the exchange
// returns 0 and no outcome is shown.
TEST_F(UartTest, StopDuringTheFirstTwoSecondsMakesNoOutcome) {
  PtyPort port(tree_, Plug::kEchoAtOnce);
  uart_test test;  // real settle time
  ASSERT_TRUE(uart_worker_start(&test));
  uart_worker_stop(&test);
  EXPECT_EQ(test.worker.load(), UART_WORKER_FINISHED);
  EXPECT_EQ(test.step.load(), 2);
  EXPECT_EQ(test.result.load(), BOARD_RESULT_UNTESTED);
  EXPECT_TRUE(loop_flag_calls().cursor.empty());
  EXPECT_EQ(port.writes(), 0);
  // Step 2 draws 4 rows.
  EXPECT_EQ(uart_draw(&test, nullptr, nullptr, nullptr, 3, 4, 18, 38), 4);
}

TEST_F(UartTest, WorkerThatCannotStartLetsTheOperatorAnswerFailed) {
  uart_test test;
  fail_thread_start = true;
  // The start failure itself shows "failed" at step 3 and turns the cursor on, so the operator can
  // still answer.
  EXPECT_FALSE(uart_worker_start(&test));
  fail_thread_start = false;
  EXPECT_EQ(test.result.load(), BOARD_RESULT_FAILED);
  EXPECT_EQ(test.step.load(), 3);
  EXPECT_EQ(test.worker.load(), UART_WORKER_FINISHED);
  EXPECT_EQ(loop_flag_calls().cursor, std::vector<int>{1});
  uart_worker_stop(&test);  // returns at once: nothing to join
}

TEST_F(UartTest, ConsoleToolRunsToItsEnd) {
  // Each call returns only after its tool has ended, so the log holds start and end for "stop"
  // before those for "continue".
  ttygate(0);
  ttygate(1);
  const std::vector<std::string> log = board_tool_log(tree_);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_NE(log[0].find("start stop"), std::string::npos);
  EXPECT_NE(log[1].find("] end"), std::string::npos);
  EXPECT_NE(log[2].find("start continue"), std::string::npos);
  EXPECT_NE(log[3].find("] end"), std::string::npos);
}

TEST_F(UartTest, ConsoleToolThatCannotRunReturnsAtOnce) {
  struct Case {
    const char* name;
    std::function<void()> breakage;
    std::string message;  // on standard error
  };
  const std::string spaced = tree_.root() + "/with space";
  // A missing program is only seen when the started child cannot exec it.
  const std::string started = "for command '" + tree_.path("/usr/local/bin/ttygate") + " stop' success\n";
  const std::vector<Case> cases = {
      {"tool missing", [&] { tree_.remove("/usr/local/bin/ttygate"); }, started},
      {"root holding a space", [&] { setenv("BOARD_ROOT", spaced.c_str(), 1); },
       "error: cannot run /usr/local/bin/ttygate"},
  };
  for (const auto& c : cases) {
    // Breakages add up: the second case runs with ttygate already removed, but it fails on the
    // spaced root first.
    c.breakage();
    CapturedStderr err;
    ttygate(0);
    EXPECT_NE(err.text().find(c.message), std::string::npos) << c.name << ": " << err.text();
  }
  // Neither tool ran, so the fakes logged nothing.
  EXPECT_TRUE(board_tool_log(tree_).empty());
}

TEST_F(UartTest, QuitRequestEndsTheWaitForAFrozenConsoleTool) {
  tree_.write("/etc/boardtools/ttygate.plan", "hang\n");
  std::thread quit([&] {
    // The quit request is sent only after the frozen tool has logged its start, or after 60 s at
    // most.
    for (int i = 0; i < 6000 && count_tool_lines(tree_, "ttygate", "start") == 0; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    // The quit count goes up, which ends ttygate's wait loop.
    board_signal_quit("uart test quit\n");
  });
  CapturedStderr err;
  ttygate(0);
  quit.join();
  // By the time ttygate returned, the frozen tool had got SIGINT and ended.
  EXPECT_EQ(count_tool_lines(tree_, "ttygate", "got SIGINT"), 1);
  EXPECT_EQ(count_tool_lines(tree_, "ttygate", "] end"), 1);
  EXPECT_NE(err.text().find("uart test quit\n"), std::string::npos);
}

}  // namespace
