#include "key_store.h"

#include <gtest/gtest.h>

#include "board_tree.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// Every path below the tree's root, relative to it.
std::set<std::string> tree_entries(const BoardTree& tree) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(tree.root()))
    entries.insert(fs::relative(entry.path(), tree.root()).string());
  return entries;
}

class KeyStore : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(tree_.path("/var/lib")); }

  // Reads a key; the value, or "<none>" when the store says not found.
  std::string read_key(const char* name, int size = KEY_DATA_MAX) {
    char buffer[KEY_DATA_MAX + 8];
    std::memset(buffer, '#', sizeof buffer);
    int length = -7;
    if (key_data_read(name, buffer, size, &length) != 0) {
      EXPECT_EQ(length, -7) << "length touched on failure";
      return "<none>";
    }
    EXPECT_EQ(buffer[length], '#') << "written past the value";
    return std::string(buffer, static_cast<size_t>(length));
  }

  BoardTree tree_;
};

TEST_F(KeyStore, ValueRoundTripsAsOneFileOfExactlyItsBytes) {
  EXPECT_EQ(read_key("sn"), "<none>");

  ASSERT_EQ(key_data_write("sn", "AB12CD34E", 9), 0);
  EXPECT_EQ(tree_.read("/var/lib/keystore/sn"), "AB12CD34E");
  EXPECT_EQ(read_key("sn"), "AB12CD34E");

  // Replaced whole, also by a shorter value; binary bytes kept as they are.
  const char binary[] = {'X', '\0', '\n', 'Y'};
  ASSERT_EQ(key_data_write("sn", binary, 4), 0);
  EXPECT_EQ(read_key("sn"), std::string(binary, 4));
  ASSERT_EQ(key_data_write("sn", "", 0), 0);
  EXPECT_EQ(read_key("sn"), "");

  // Nothing but the key files is left in the folder.
  EXPECT_EQ(tree_entries(tree_), (std::set<std::string>{"var", "var/lib", "var/lib/keystore", "var/lib/keystore/sn"}));
  struct stat st;
  ASSERT_EQ(stat(tree_.path("/var/lib/keystore/sn").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(KeyStore, ValueSizeLimits) {
  const std::string full(KEY_DATA_MAX, 'Q');
  ASSERT_EQ(key_data_write("sn", full.data(), KEY_DATA_MAX), 0);
  EXPECT_EQ(read_key("sn"), full);
  // A smaller buffer takes the value's first bytes.
  EXPECT_EQ(read_key("sn", 5), "QQQQQ");

  const std::string over(KEY_DATA_MAX + 1, 'R');
  EXPECT_EQ(key_data_write("sn", over.data(), KEY_DATA_MAX + 1), -1);
  EXPECT_EQ(key_data_write("sn", "x", -1), -1);
  EXPECT_EQ(key_data_write("sn", nullptr, 3), -1);
  EXPECT_EQ(read_key("sn"), full) << "a refused write changed the value";

  char buffer[4];
  int length = 0;
  EXPECT_EQ(key_data_read("sn", buffer, 0, &length), -1);
  EXPECT_EQ(key_data_read("sn", nullptr, 4, &length), -1);
  EXPECT_EQ(key_data_read("sn", buffer, 4, nullptr), -1);
}

// A name is never a path: anything outside [a-z0-9_]{1,31} is neither found
// nor written, and nothing appears anywhere in the tree.
TEST_F(KeyStore, NamesOutsideTheAlphabetNeverTouchTheFileSystem) {
  // Files a path-like name would reach if it were used as a path.
  tree_.write("/var/lib/x", "outside");
  tree_.write("/var/lib/keystore/Sn", "upper");
  const std::set<std::string> before = tree_entries(tree_);

  const std::string long_name(32, 'a');
  const char* const names[] = {"",         "../x",       "..",          ".",    "a/b",       "/etc/passwd",
                               "SN",       "Sn",         "sn ",         "s-n",  "sn\n",      "a.b",
                               "\xc3\xa9", long_name.c_str(), nullptr};
  for (const char* name : names) {
    SCOPED_TRACE(name == nullptr ? "(null)" : name);
    EXPECT_EQ(key_data_write(name, "123456789", 9), -1);
    EXPECT_EQ(read_key(name), "<none>");
  }
  EXPECT_EQ(tree_entries(tree_), before);

  const std::string longest(31, 'z');
  for (const char* name : {"a", "0", "_", "serial_no_2", longest.c_str()}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(key_data_write(name, "v", 1), 0);
    EXPECT_EQ(read_key(name), "v");
  }
}

TEST_F(KeyStore, SomethingOtherThanAFileAtTheKeyIsNeitherReadNorReplaced) {
  fs::create_directories(tree_.path("/var/lib/keystore/sn"));
  EXPECT_EQ(key_data_write("sn", "AB12CD34E", 9), -1);
  EXPECT_TRUE(fs::is_directory(tree_.path("/var/lib/keystore/sn")));
  EXPECT_EQ(read_key("sn"), "<none>");
  // The attempt leaves no temporary file behind.
  EXPECT_EQ(tree_entries(tree_), (std::set<std::string>{"var", "var/lib", "var/lib/keystore", "var/lib/keystore/sn"}));

  // A FIFO is not a value (and reading it must not wait for a writer).
  tree_.make_fifo("/var/lib/keystore/pipe");
  EXPECT_EQ(read_key("pipe"), "<none>");

  // Without its parent folder the store cannot write.
  fs::remove_all(tree_.path("/var/lib"));
  EXPECT_EQ(key_data_write("sn", "AB12CD34E", 9), -1);
}

// A key is a file of the store itself: a link at the key is not followed,
// while the store folder may be a link (to persistent storage, say).
TEST_F(KeyStore, KeyThatIsALinkIsNotFollowedButTheFolderMayBeOne) {
  tree_.write("/data/keystore/sn", "AB12CD34E");
  tree_.write("/data/elsewhere", "ZZ98YX76W");
  fs::create_directory_symlink(tree_.path("/data/keystore"), tree_.path("/var/lib/keystore"));
  fs::create_symlink(tree_.path("/data/elsewhere"), tree_.path("/data/keystore/other"));
  EXPECT_EQ(read_key("sn"), "AB12CD34E");
  EXPECT_EQ(read_key("other"), "<none>");
}

// A terminal at a key is not read, nor does it become the reader's
// controlling terminal (a session leader without one would take the first
// terminal it opens). The store folder is the one of the terminals.
TEST_F(KeyStore, TerminalAtAKeyIsNotTaken) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int master = -1, slave = -1;
    char name[64] = {};
    if (setsid() < 0 || openpty(&master, &slave, name, nullptr, nullptr) != 0) _exit(10);
    const fs::path terminal(name);
    std::error_code ec;
    fs::create_directory_symlink(terminal.parent_path(), tree_.path("/var/lib/keystore"), ec);
    if (ec) _exit(11);
    char buffer[KEY_DATA_MAX];
    int length = 0;
    if (key_data_read(terminal.filename().c_str(), buffer, sizeof buffer, &length) == 0) _exit(12);
    _exit(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC) >= 0 ? 13 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // 10, 11: no terminal to try with; 12: read as a value; 13: taken.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A write that fails half-way (here: the file size limit cuts it short)
// leaves the previous value whole, never a torn one.
TEST_F(KeyStore, FailedWriteKeepsThePreviousValue) {
  ASSERT_EQ(key_data_write("sn", "OLDVALUE1", 9), 0);

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4, 4};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(key_data_write("sn", "NEWVALUE2", 9) == -1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut-short write was reported as written";

  EXPECT_EQ(read_key("sn"), "OLDVALUE1");
  EXPECT_EQ(tree_entries(tree_), (std::set<std::string>{"var", "var/lib", "var/lib/keystore", "var/lib/keystore/sn"}));
}

}  // namespace
