/*
 * Tests three properties of SingletonAdapter::instance: concurrent first calls build only one
 * object, a constructor that throws is tried again on the next call, and instances are deleted at
 * exit in reverse order of first use.
 */
#include "singleton_adapter.h"

#include <gtest/gtest.h>
#include <cstdio>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_slow_constructions{0};

class Slow : public SingletonAdapter<Slow> {
 public:
  Slow() {
    ++g_slow_constructions;
    // The sleep keeps the first construction running long enough for the other threads to reach
    // instance() during it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  virtual ~Slow() = default;
};

TEST(SingletonAdapter, ConcurrentFirstCallsGetOneObject) {
  // Every thread spins until go is set, so all eight call instance() at nearly the same moment.
  std::atomic<bool> go{false};
  std::vector<Slow*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      seen[i] = Slow::instance();
    });
  }
  go.store(true);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(g_slow_constructions.load(), 1);
  for (Slow* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_NE(seen[0], nullptr);
}

std::atomic<int> g_attempts{0};

class FailsOnce : public SingletonAdapter<FailsOnce> {
 public:
  FailsOnce() {
    // The first attempt throws and the second succeeds, so after the test g_attempts is exactly 2.
    if (g_attempts++ == 0) throw std::runtime_error("not yet");
  }
  virtual ~FailsOnce() = default;
};

TEST(SingletonAdapter, ConstructionThatThrowsIsTriedAgain) {
  EXPECT_THROW(FailsOnce::instance(), std::runtime_error);
  FailsOnce* first = FailsOnce::instance();
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(FailsOnce::instance(), first);
  EXPECT_EQ(g_attempts.load(), 2);
}

// Deleted at exit, in the reverse order of first use.
struct First : SingletonAdapter<First> {
  virtual ~First() { std::fputs("First deleted\n", stderr); }
};
struct Second : SingletonAdapter<Second> {
  virtual ~Second() { std::fputs("Second deleted\n", stderr); }
};

TEST(SingletonAdapterDeathTest, DeletedAtExitInReverseOrderOfFirstUse) {
  // EXPECT_EXIT runs the block in a child process and matches its standard error. The repeated
  // First::instance() must not move First after Second.
  EXPECT_EXIT(
      {
        First::instance();
        Second::instance();
        First::instance();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "Second deleted\nFirst deleted\n");
}

}  // namespace
