// The scanner thread under a mocked udev: which devices it takes, events read
// from their nodes, unplug and replug, the slot limit.
#include "keyscan.h"

#include <gtest/gtest.h>

#include "board_tree.h"
#include "captured_output.h"
#include "scanner_keys.h"
#include "scanner_testbed.h"
#include "test_support.h"

#include <algorithm>
#include <atomic>
#include <string>

namespace {

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class ScannerUdev : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.make_parents("/var/lib/keystore/sn");
    scanner_.name = "sn";
    scanner_.expected_length = 9;
    scanner_.report = [](void* context, bool saved) {
      auto* self = static_cast<ScannerUdev*>(context);
      self->saved_ = saved;
      self->reports_.fetch_add(1);
    };
    scanner_.report_context = this;
  }

  void TearDown() override { keyscan_stop(&scanner_); }

  void Start() { ASSERT_TRUE(keyscan_start(&scanner_)); }

  int State() { return keyscan_snapshot(&scanner_).state; }

  bool WaitState(int state) {
    return eventually([&] { return State() == state; });
  }

  bool WaitLog(const std::string& part, size_t times = 1) {
    return eventually([&] { return count_of(err_.text(), part) >= times; });
  }

  // Types a good label twice on device `number`; true once the thread has
  // saved it and ended by itself.
  bool ScanTwice(int number, size_t piece = 0) {
    const std::string label = "ab12cd34e\r";
    if (!bed_.Send(number, scanner_keys(label + label), piece)) return false;
    return eventually([&] { return reports_.load() == 1; }) && saved_;
  }

  BoardTree tree_;
  CapturedStderr err_;
  ScannerTestbed bed_;
  keyscan scanner_;
  std::atomic<int> reports_{0};
  bool saved_ = false;
};

TEST_F(ScannerUdev, TakesUsbKeyboardsOnlyAndSavesWhatTheyScan) {
  bed_.Add(1, ScannerTestbed::kPlatformKeyboard);
  bed_.Add(2, ScannerTestbed::kUsbMouse);
  bed_.Add(3, ScannerTestbed::kUsbKeyboard);
  Start();
  ASSERT_TRUE(WaitState(SCAN_WAIT_FIRST));
  ASSERT_TRUE(WaitLog(" added\n"));
  // A scan on a device that was not taken goes nowhere.
  ASSERT_TRUE(bed_.Send(1, scanner_keys("ab12cd34e\rab12cd34e\r")));

  ASSERT_TRUE(ScanTwice(3));
  EXPECT_EQ(tree_.read("/var/lib/keystore/sn"), "AB12CD34E");
  keyscan_stop(&scanner_);
  const std::string log = err_.text();
  EXPECT_NE(log.find("devnode /dev/input/event3 fd "), std::string::npos) << log;
  EXPECT_EQ(count_of(log, " added\n"), 1u) << log;
  EXPECT_EQ(log.find("/dev/input/event1"), std::string::npos) << log;
  EXPECT_EQ(log.find("/dev/input/event2"), std::string::npos) << log;
  // After the save the thread let go of its scanner and reported once.
  EXPECT_EQ(count_of(log, "devnode /dev/input/event3 fd "), 2u) << log;
  EXPECT_NE(log.find(" removed\n"), std::string::npos) << log;
  EXPECT_EQ(reports_.load(), 1);
}

TEST_F(ScannerUdev, UnplugShowsNoScannerAndReplugWaitsForAScanAgain) {
  Start();
  ASSERT_TRUE(WaitState(SCAN_NO_SCANNER));

  bed_.Add(4);  // plugged in while running
  ASSERT_TRUE(WaitState(SCAN_WAIT_FIRST));
  ASSERT_TRUE(bed_.Send(4, scanner_keys("ab12cd34e\r")));
  ASSERT_TRUE(WaitState(SCAN_WAIT_SECOND));

  bed_.Uevent(4, "remove");
  ASSERT_TRUE(WaitState(SCAN_NO_SCANNER));
  EXPECT_TRUE(WaitLog("devnode /dev/input/event4 fd ", 2));
  EXPECT_NE(err_.text().find(" removed\n"), std::string::npos);

  bed_.Uevent(4, "add");
  ASSERT_TRUE(WaitState(SCAN_WAIT_FIRST));
  ASSERT_TRUE(ScanTwice(4));
  EXPECT_EQ(tree_.read("/var/lib/keystore/sn"), "AB12CD34E");
}

TEST_F(ScannerUdev, FifthScannerFindsNoSlotUntilOneIsFree) {
  for (int number = 1; number <= 5; ++number) bed_.Add(number);
  Start();
  ASSERT_TRUE(WaitLog("exceeded the maximum devices\n"));
  ASSERT_TRUE(WaitState(SCAN_WAIT_FIRST));
  EXPECT_EQ(count_of(err_.text(), " added\n"), 4u);

  // Another one plugged in while all four slots are taken.
  bed_.Add(6);
  ASSERT_TRUE(WaitLog("exceeded the maximum devices\n", 2));

  bed_.Uevent(1, "remove");
  ASSERT_TRUE(WaitLog(" removed\n"));
  EXPECT_EQ(State(), SCAN_WAIT_FIRST) << "three scanners are still there";
  bed_.Uevent(6, "add");
  ASSERT_TRUE(WaitLog("devnode /dev/input/event6 fd "));
  ASSERT_TRUE(ScanTwice(6));
}

// Each scanner is asked for exclusive use, so that its keys reach no one
// else; one that is refused still scans.
TEST_F(ScannerUdev, AsksForEachScannerAloneAndScansWhenRefused) {
  bed_.Add(1, ScannerTestbed::kUsbKeyboard, ScannerTestbed::kGrabGranted);
  bed_.Add(2, ScannerTestbed::kUsbKeyboard, ScannerTestbed::kGrabRefused);
  Start();
  ASSERT_TRUE(WaitLog(" added\n", 2));
  EXPECT_EQ(bed_.Grabs(1), 1);
  EXPECT_EQ(bed_.Grabs(2), 1);
  ASSERT_TRUE(ScanTwice(2));
  EXPECT_EQ(tree_.read("/var/lib/keystore/sn"), "AB12CD34E");
}

// Nothing more after a save, also in the read that carried it: the first
// board's label twice, then another board's three times (its first is
// rejected against the held scan, the other two are a pair) writes the first
// board's value only.
TEST_F(ScannerUdev, NothingMoreAfterASaveInTheSameRead) {
  scanner_.expected_length = 1;
  bed_.Add(1);
  std::vector<input_event> events = scanner_keys("a\ra\rb\rb\rb\r");
  // Without scan codes they fit in one read of 1024 bytes; waiting in the
  // node before the thread starts, they come in one.
  events.erase(std::remove_if(events.begin(), events.end(), [](const input_event& e) { return e.type == EV_MSC; }),
               events.end());
  ASSERT_LE(events.size(), 1024 / sizeof(input_event));
  ASSERT_TRUE(bed_.Send(1, events));
  Start();
  ASSERT_TRUE(eventually([&] { return reports_.load() == 1; }));
  EXPECT_TRUE(saved_);
  EXPECT_EQ(tree_.read("/var/lib/keystore/sn"), "A");
}

// A stream may hand out events cut in two (a kernel evdev node never does):
// the pieces are put together again.
TEST_F(ScannerUdev, EventsCutByTheStreamArePutTogether) {
  bed_.Add(7);
  Start();
  ASSERT_TRUE(WaitState(SCAN_WAIT_FIRST));
  ASSERT_TRUE(ScanTwice(7, 7));
  EXPECT_EQ(tree_.read("/var/lib/keystore/sn"), "AB12CD34E");
}

}  // namespace
