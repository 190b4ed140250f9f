/*
 * Tests the logging, suspended-thread and list functions of wq_base. The log tests run wq_log
 * inside a CapturedOutput and compare the exact bytes that reach the combined streams. The thread
 * tests run probe_entry, which records what the new thread sees about itself. The list test walks
 * the nodes it appended to check their order and that a stale next pointer is cleared.
 */
#include "wq_base.h"

#include "captured_output.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Levels 0 to 3 with alternating tags all appear, a null module, function and tag are accepted,
// and "%%" arrives as a single "%".
TEST(WqLog, WritesMessageAsItStandsWhateverLevelAndTag) {
  CapturedOutput out;
  for (int level = 0; level <= 3; ++level) {
    wq_log("src/modules/wqinput/input", "input_init", 10, level % 2 ? "INPUT" : "PROC", level,
           "level %d: %s\n", level, "x");
  }
  wq_log(nullptr, nullptr, 0, nullptr, 0, "%s", "no line end");
  wq_log("m", "f", 1, "T", 0, "%%d stays literal: 100%%\n");
  EXPECT_EQ(out.text(),
            "level 0: x\nlevel 1: x\nlevel 2: x\nlevel 3: x\nno line end"
            "%d stays literal: 100%\n");
}

// fputs leaves "Result: " in stdout's buffer, so the order in the capture shows that wq_log
// flushed it before writing; errno must come back as ENOENT.
TEST(WqLog, FlushesStandardOutputFirstAndKeepsErrno) {
  CapturedOutput out;
  fputs("Result: ", stdout);  // buffered, not yet written
  errno = ENOENT;
  wq_log("key", "key_btntest", 1, "CPANNEL", 0, "Success\n");
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(out.text(), "Result: Success\n");
}

// 10000 characters overflow the 4096-byte buffer and leave 4095 written; when the text ends in a
// newline, the last byte is replaced by one, so only the first 4094 bytes are compared to the
// input.
TEST(WqLog, OverlongMessageIsCutButKeepsItsLineEnd) {
  const std::string big(10000, 'a');
  struct Case {
    std::string text;
    bool ends_in_newline;
  };
  const std::vector<Case> cases = {
      {big + "\n", true},
      {big, false},
  };
  for (const auto& c : cases) {
    // Each case takes a fresh capture, and the streams are restored before the checks run.
    CapturedOutput out;
    wq_log("m", "f", 1, "T", 1, "%s", c.text.c_str());
    std::string got = out.text();
    out.restore();
    ASSERT_EQ(got.size(), 4095u);
    EXPECT_EQ(got.back() == '\n', c.ends_in_newline);
    EXPECT_EQ(got.substr(0, 4094), big.substr(0, 4094));
  }
}

// 4 threads times 50 messages make 200 lines, each a one-digit thread number, a colon and 1000
// 'z', 1002 bytes; a line of another length means two messages were mixed.
TEST(WqLog, LinesFromConcurrentThreadsStayWhole) {
  CapturedOutput out;
  const std::string payload(1000, 'z');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) wq_log("m", "f", 1, "T", 0, "%d:%s\n", t, payload.c_str());
    });
  }
  for (auto& t : threads) t.join();
  std::string text = out.text();
  out.restore();
  size_t lines = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(at, end - at);
    ASSERT_EQ(line.size(), payload.size() + 2) << "interleaved line";
    EXPECT_EQ(line.substr(2), payload);
    at = end + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 200u);
}

// The flags are atomic because the worker thread writes them while the test thread reads them.
struct ThreadProbe {
  std::atomic<bool> ran{false};
  std::atomic<bool> finished{false};
  char name[32] = {};
  size_t stack_size = 0;
};

// Records the name and stack size from inside the thread, then sleeps 150 ms so that a close that
// returns early is caught by `finished`.
void* probe_entry(void* arg) {
  auto* p = static_cast<ThreadProbe*>(arg);
  p->ran = true;
  pthread_getname_np(pthread_self(), p->name, sizeof p->name);
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &p->stack_size);
    pthread_attr_destroy(&attr);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  p->finished = true;
  return nullptr;
}

// A second resume must also return 0; close is given 100 ms, less than the entry's 150 ms sleep,
// yet must return only after the entry ends.
TEST(WqThrd, RunsOnlyAfterResumeAndCloseWaitsForTheEnd) {
  ThreadProbe probe;
  wq_thrd* t = wq_thrd_open("worker", 0, 0, 0x1000000, probe_entry, &probe, 0);
  ASSERT_NE(t, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(probe.ran) << "a new thread must stay suspended";
  EXPECT_EQ(wq_thrd_resume(t), 0);
  EXPECT_EQ(wq_thrd_resume(t), 0);
  EXPECT_EQ(wq_thrd_close(t, 100), 0);
  EXPECT_TRUE(probe.finished) << "close returned before the entry ended";
  EXPECT_STREQ(probe.name, "worker");
  EXPECT_GE(probe.stack_size, 0x1000000u);
}

// "/usr/local/bin/" is exactly the first 15 bytes of the requested name.
TEST(WqThrd, LongNamesAreCutToTheSystemLimit) {
  // A command line as thread name: longer than the system allows.
  ThreadProbe probe;
  wq_thrd* t = wq_thrd_open("/usr/local/bin/ttygate -d /dev/ttyS1 -b 115200", 0, 0, 0,
                            probe_entry, &probe, 0);
  ASSERT_NE(t, nullptr);
  wq_thrd_resume(t);
  wq_thrd_close(t, 100);
  EXPECT_STREQ(probe.name, "/usr/local/bin/");
}

// A thread closed while still suspended returns without calling its entry.
TEST(WqThrd, ClosingASuspendedThreadNeverRunsIt) {
  ThreadProbe probe;
  wq_thrd* t = wq_thrd_open(nullptr, 0, 0, 0, probe_entry, &probe, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(wq_thrd_close(t, 100), 0);
  EXPECT_FALSE(probe.ran);
}

// A null entry fails with EINVAL; null handles give -1 from resume and close.
TEST(WqThrd, RefusesWhatItCannotRun) {
  errno = 0;
  EXPECT_EQ(wq_thrd_open("x", 0, 0, 0, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(wq_thrd_resume(nullptr), -1);
  EXPECT_EQ(wq_thrd_close(nullptr, 100), -1);
}

// `next` comes first because wq_list_add reads and writes a node's first member as its link.
struct Node {
  Node* next;
  int value;
};

TEST(WqList, AppendsAtTheTailInCallOrder) {
  Node* head = nullptr;
  // c starts with next pointing at a; without the reset, the appended list would loop back to a.
  Node a{nullptr, 1}, b{nullptr, 2}, c{&a, 3};  // c's stale next must be reset
  EXPECT_EQ(wq_list_add(&head, &a), 0);
  EXPECT_EQ(head, &a);
  EXPECT_EQ(wq_list_add(&head, &b), 0);
  EXPECT_EQ(wq_list_add(&head, &c), 0);
  std::vector<int> order;
  for (Node* n = head; n != nullptr; n = n->next) order.push_back(n->value);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

  // A null head or a null node gives -1.
  EXPECT_EQ(wq_list_add(nullptr, &a), -1);
  EXPECT_EQ(wq_list_add(&head, nullptr), -1);
}

}  // namespace
