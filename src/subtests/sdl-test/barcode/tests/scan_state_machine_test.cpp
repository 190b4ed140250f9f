// The scan state machine fed with the key events of a scanner, in burn and
// read mode, against the real key store in a board tree.
#include "keyscan.h"

#include <gtest/gtest.h>

#include "board_tree.h"
#include "captured_output.h"
#include "key_store.h"
#include "scanner_keys.h"
#include "test_support.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// stored_value returns this when no regular file is at the key path, so a step can expect "no
// file" as an ordinary string. A directory at that path also reads as this.
constexpr char kNothing[] = "<nothing>";  // no key file

// One batch of keys typed into the scanner, with what the snapshot, the key store and the saved
// and running flags must show afterwards.
struct Step {
  std::string keys;                             // what the scanner types
  int state;                                    // scan state afterwards
  // Compared only when the expected state is SCAN_WAIT_SECOND; in every other state it is ignored.
  std::string first_scan;                       // checked in SCAN_WAIT_SECOND
  std::string stored;                           // key file afterwards, or kNothing
  // Also fixes the expected running flag: 0 when saved, 1 otherwise.
  bool saved;                                   // the run is over, saved
  // When set, runs before the keys, so a step can break or repair the store, for example by
  // putting a directory where the key file goes.
  std::function<void(BoardTree&)> before = {};  // changes the store first
};

// name is the key file name under /var/lib/keystore, length becomes expected_length, and read
// selects read_mode.
struct ScanCase {
  const char* title;
  const char* name;
  int length;
  bool read;
  const char* stored_before;  // key file before the first step, or null
  std::vector<Step> steps;
  // Checked by comparing the file's inode before and after. Only meaningful when stored_before is
  // set, since the starting inode is otherwise 0.
  bool same_file = false;  // the key file is never replaced
};

std::string stored_value(const BoardTree& tree, const std::string& name) {
  const std::string path = "/var/lib/keystore/" + name;
  return std::filesystem::is_regular_file(tree.path(path)) ? tree.read(path) : kNothing;
}

// stat's result is not checked; for a missing file st stays zero-initialized, so the inode comes
// back as 0.
ino_t inode_of(const BoardTree& tree, const std::string& name) {
  struct stat st{};
  stat(tree.path("/var/lib/keystore/" + name).c_str(), &st);
  return st.st_ino;
}

// Test lists name a case by its title.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.title; }

class ScanStateMachine : public ::testing::TestWithParam<ScanCase> {};

// Each case gets a fresh board tree and one scanner. Its steps run in order against that scanner,
// so the scan state carries from step to step.
TEST_P(ScanStateMachine, FollowsTheScans) {
  const ScanCase& c = GetParam();
  BoardTree tree;
  tree.make_parents("/var/lib/keystore");
  if (c.stored_before != nullptr) tree.write("/var/lib/keystore/" + std::string(c.name), c.stored_before, 0600);
  // Taken before any step, so same_file can tell whether the key file was replaced by a new one,
  // even if the content is equal.
  const ino_t inode_before = c.stored_before != nullptr ? inode_of(tree, c.name) : 0;

  keyscan scanner;
  scanner.name = c.name;
  scanner.expected_length = c.length;
  scanner.read_mode = c.read;
  // Set directly, since no device is added here; the machine starts out waiting for the first
  // scan.
  scanner.state = SCAN_WAIT_FIRST;  // as after a scanner was plugged in

  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    // Runs first, so a changed store is in place before any key of this step arrives.
    if (step.before) step.before(tree);
    for (const input_event& event : scanner_keys(step.keys)) {
      // After a save, the step's remaining events are dropped. For example, if a step held a third
      // label after a saving pair, that label would never reach the machine.
      if (scanner.running != 1) break;  // the thread stops reading after a save
      keyscan_key_event(&scanner, 0, event);
    }
    const keyscan_view view = keyscan_snapshot(&scanner);
    EXPECT_EQ(view.state, step.state);
    // first_scan is only compared while the machine holds a first scan; in other states its
    // content is not part of the expected result.
    if (step.state == SCAN_WAIT_SECOND) {
      EXPECT_EQ(std::string(view.first_scan), step.first_scan);
    }
    EXPECT_EQ(stored_value(tree, c.name), step.stored);
    EXPECT_EQ(scanner.saved, step.saved);
    // Every case thereby checks that running drops only when a save happened.
    EXPECT_EQ(scanner.running, step.saved ? 0 : 1);
  }
  if (c.same_file) {
    EXPECT_EQ(inode_of(tree, c.name), inode_before) << "the key file was written again";
  }
}

// 127 characters is accepted as a scan with expected_length 127. In the case that uses it, one
// more 'Q' without Enter makes 128 characters and turns the scan SCAN_INVALID.
const std::string k127(127, 'Q');

// Turns a title into a test name. For example, "double scan saves once" becomes
// "double_scan_saves_once"; punctuation runs collapse to one '_'.
std::string case_name(const ::testing::TestParamInfo<ScanCase>& info) { return name_of(info.param.title); }

// Burn mode, traced in the first case. The first "AB12CD34E" and Enter leave SCAN_WAIT_SECOND
// holding it, with no file yet. The identical second scan writes the file, sets saved, and the
// state stays SCAN_WAIT_SECOND. In the failing-store case, a directory at the key path makes the
// save end in SCAN_SAVE_FAILED; after it is removed, a full new pair of scans is needed to save.
INSTANTIATE_TEST_SUITE_P(
    Burn, ScanStateMachine,
    ::testing::Values(
        ScanCase{"double scan saves once",
                 "sn",
                 9,
                 false,
                 nullptr,
                 {{"AB12CD34E\r", SCAN_WAIT_SECOND, "AB12CD34E", kNothing, false},
                  {"AB12CD34E\r", SCAN_WAIT_SECOND, "AB12CD34E", "AB12CD34E", true}}},
        ScanCase{"store already holding the value writes nothing",
                 "sn",
                 9,
                 false,
                 "AB12CD34E",
                 {{"AB12CD34E\rAB12CD34E\r", SCAN_WAIT_SECOND, "AB12CD34E", "AB12CD34E", true}},
                 true},
        ScanCase{"another stored value is replaced",
                 "sn",
                 9,
                 false,
                 "ZZ99ZZ99Z",
                 {{"AB12CD34E\rAB12CD34E\r", SCAN_WAIT_SECOND, "AB12CD34E", "AB12CD34E", true}}},
        ScanCase{"lower case reads as upper case",
                 "sn",
                 9,
                 false,
                 nullptr,
                 {{"ab12cd34e\r", SCAN_WAIT_SECOND, "AB12CD34E", kNothing, false},
                  {"Ab12cD34e\r", SCAN_WAIT_SECOND, "AB12CD34E", "AB12CD34E", true}}},
        ScanCase{"Shift with a digit is a bad character until Enter, and after it",
                 "sn",
                 9,
                 false,
                 nullptr,
                 {{"AB12CD3!", SCAN_INVALID, "", kNothing, false},
                  {"4E", SCAN_INVALID, "", kNothing, false},
                  {"\r", SCAN_REJECTED, "", kNothing, false},
                  {"AB12CD34@\r", SCAN_REJECTED, "", kNothing, false},
                  {"AB12CD34E\r", SCAN_WAIT_SECOND, "AB12CD34E", kNothing, false}}},
        ScanCase{"a key outside the map",
                 "sn",
                 9,
                 false,
                 nullptr,
                 {{"AB,", SCAN_INVALID, "", kNothing, false},
                  {"12CD3-4E\r", SCAN_REJECTED, "", kNothing, false}}},
        ScanCase{"wrong lengths",
                 "sn",
                 9,
                 false,
                 nullptr,
                 {{"AB12CD34\r", SCAN_REJECTED, "", kNothing, false},
                  {"AB12CD34EF\r", SCAN_REJECTED, "", kNothing, false},
                  {"\r", SCAN_REJECTED, "", kNothing, false}}},
        ScanCase{"a second scan that differs starts over",
                 "sn",
                 9,
                 false,
                 nullptr,
                 {{"AB12CD34E\rAB12CD34F\r", SCAN_REJECTED, "", kNothing, false},
                  {"AB12CD34F\r", SCAN_WAIT_SECOND, "AB12CD34F", kNothing, false},
                  {"AB12CD34F\r", SCAN_WAIT_SECOND, "AB12CD34F", "AB12CD34F", true}}},
        ScanCase{"130 characters overflow the scan",
                 "sn",
                 9,
                 false,
                 nullptr,
                 {{std::string(130, 'A'), SCAN_INVALID, "", kNothing, false},
                  {"\r", SCAN_REJECTED, "", kNothing, false}}},
        ScanCase{"127 characters are the longest scan",
                 "long_key",
                 127,
                 false,
                 nullptr,
                 {{k127 + "\r", SCAN_WAIT_SECOND, k127, kNothing, false},
                  {k127 + "Q", SCAN_INVALID, "", kNothing, false}}},
        ScanCase{"a failing store, then a retry",
                 "sn",
                 9,
                 false,
                 nullptr,
                 {{"AB12CD34E\rAB12CD34E\r", SCAN_SAVE_FAILED, "", kNothing, false,
                   [](BoardTree& tree) { std::filesystem::create_directories(tree.path("/var/lib/keystore/sn")); }},
                  {"AB12CD34E\r", SCAN_WAIT_SECOND, "AB12CD34E", kNothing, false,
                   [](BoardTree& tree) { std::filesystem::remove(tree.path("/var/lib/keystore/sn")); }},
                  {"AB12CD34E\r", SCAN_WAIT_SECOND, "AB12CD34E", "AB12CD34E", true}}},
        ScanCase{"a name that is not a key name is never saved",
                 "../x",
                 9,
                 false,
                 nullptr,
                 {{"AB12CD34E\rAB12CD34E\r", SCAN_SAVE_FAILED, "", kNothing, false}}}),
    case_name);

// Read mode never writes. The stored file keeps its inode and content, saved stays false, and each
// good scan becomes the new first scan. A rejected short scan does not stop the next good scan
// from being held again.
INSTANTIATE_TEST_SUITE_P(
    Read, ScanStateMachine,
    ::testing::Values(ScanCase{"every good scan replaces the first, nothing is written",
                               "sn",
                               9,
                               true,
                               "AB12CD34E",
                               {{"AB12CD34E\rAB12CD34E\r", SCAN_WAIT_SECOND, "AB12CD34E", "AB12CD34E", false},
                                {"XY98CD34E\r", SCAN_WAIT_SECOND, "XY98CD34E", "AB12CD34E", false},
                                {"XY98\r", SCAN_REJECTED, "", "AB12CD34E", false},
                                {"XY98CD34E\r", SCAN_WAIT_SECOND, "XY98CD34E", "AB12CD34E", false}},
                               true},
                      ScanCase{"nothing stored stays so",
                               "sn",
                               9,
                               true,
                               nullptr,
                               {{"AB12CD34E\rAB12CD34E\r", SCAN_WAIT_SECOND, "AB12CD34E", kNothing, false}}}),
    case_name);

// Descriptor 0 is a descriptor like any other: a node opened while standard
// input is closed is a scanner, and a node that cannot be opened is not.
TEST(KeyScanDevices, NodeOnDescriptorZeroIsUsed) {
  // Steps, in order: a missing node fails with -1 and logs "can't open". Standard input is closed,
  // so the fifo opens on descriptor 0 and get_dev_info must find it there. The device is then
  // removed.
  BoardTree tree;
  const std::string node = tree.make_fifo("/dev/input/event0");
  keyscan scanner;
  scanner.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  ASSERT_GT(scanner.epoll_fd, 0);

  // Captures stderr so the three log lines can be compared exactly. It is restored before the
  // checks, so failure messages print normally.
  CapturedStderr err;
  EXPECT_EQ(keyscan_add_device(&scanner, tree.path("/dev/input/missing").c_str()), -1);
  // The lowest free descriptor is then 0, so the open inside keyscan_add_device gets descriptor 0.
  close(STDIN_FILENO);
  const int added = keyscan_add_device(&scanner, node.c_str());
  const bool on_zero = get_dev_info(&scanner, 0) != nullptr;
  keyscan_remove_device(&scanner, 0);
  // This gets descriptor 0 only if keyscan_remove_device closed it. It also gives the process a
  // standard input again for the tests that follow.
  const int reopened = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(scanner.epoll_fd);
  const std::string log = err.text();
  err.restore();

  ASSERT_EQ(reopened, STDIN_FILENO);
  EXPECT_EQ(added, 0);
  EXPECT_TRUE(on_zero);
  std::string expected = "can't open " + tree.path("/dev/input/missing") + "\n";
  expected += "devnode " + node + " fd 0 added\n";
  expected += "devnode " + node + " fd 0 removed\n";
  EXPECT_EQ(log, expected);
  // With the only device removed, the snapshot reports SCAN_NO_SCANNER.
  EXPECT_EQ(keyscan_snapshot(&scanner).state, SCAN_NO_SCANNER);
}

}  // namespace
