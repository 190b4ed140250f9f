/*
 * Tests the partition module on files written through a BoardTree: a command line at /proc/cmdline
 * that names the misc and factory device nodes, and raw partition images at those nodes. Each
 * fixture first forgets the cached device paths, because get_partition_path keeps a found path per
 * index for the life of the process. PartitionImages adds the standard command line, so misc
 * resolves to mmcblk0p5 and factory to mmcblk0p6. The cases cover entry matching, path length
 * limits, caching and retry, the 96-byte bootloader block, whole-length transfers and the factory
 * MAC record, including what is printed on standard error.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "board_tree.h"
#include "partition.h"

namespace {

// The module reads its partitions entry from this path; the tests write it through tree_ rather
// than relying on the running system's file.
constexpr char kCmdline[] = "/proc/cmdline";
// Misc at mmcblk0p5 and factory at mmcblk0p6, with the partitions entry placed between other
// options and the text ending in a newline.
constexpr char kStandardCmdline[] =
    "console=ttyS0 partitions=boot@mmcblk0p2:misc@mmcblk0p5:factory@mmcblk0p6:UDISK@mmcblk0p7 "
    "root=/dev/mmcblk0p4\n";

class Partitions : public ::testing::Test {
 protected:
  // The path cache outlives each test; without this, a path found in an earlier test would answer
  // the next one whatever its command line says.
  void SetUp() override { partition_forget_paths(); }

  // Uses the lookup that is not cached and maps its failure to "(none)", so both lookups compare
  // against the same expected strings.
  std::string misc_path() {
    // Sized to MISC_PARTITION_PATH_SIZE, the buffer length get_misc_partition_path is declared to
    // fill.
    char out[MISC_PARTITION_PATH_SIZE];
    return get_misc_partition_path(out) == 0 ? std::string(out) : std::string("(none)");
  }
  // Same "(none)" convention for the NULL of the cached lookup.
  static std::string or_none(const char* path) { return path ? std::string(path) : std::string("(none)"); }

  // Holds the command line and the partition images that the module reads during each test.
  BoardTree tree_;
};

// Each entry must match as a whole name before "@": "miscx" and "factory_bk" are skipped, and the
// last device name ends at a newline, a space or the end of the text.
TEST_F(Partitions, FindsWholeEntriesOfTheCommandLine) {
  struct Case {
    std::string cmdline;
    std::string misc, factory;
    // An empty message means standard error must stay empty for this case.
    const char* message;  // on standard error, for a failed lookup
  };
  const std::vector<Case> cases = {
      {kStandardCmdline, "/dev/mmcblk0p5", "/dev/mmcblk0p6", ""},
      // Longer names that start like ours are other partitions.
      {"factory_mode=1 partitions=miscx@mmcblk0p3:factory_bk@mmcblk0p8:misc@mmcblk0p5:factory@mmcblk0p6\n",
       "/dev/mmcblk0p5", "/dev/mmcblk0p6", ""},
      // The last entry ends at the line end, or the end of the text.
      {"partitions=factory@mmcblk0p6:misc@mmcblk0p5\n", "/dev/mmcblk0p5", "/dev/mmcblk0p6", ""},
      {"partitions=factory@mmcblk0p6:misc@mmcblk0p5", "/dev/mmcblk0p5", "/dev/mmcblk0p6", ""},
      {"partitions=misc@mmcblk0p5 factory@mmcblk0p6 quiet", "/dev/mmcblk0p5", "/dev/mmcblk0p6", ""},
      {"console=ttyS0 root=/dev/mmcblk0p4\n", "(none)", "(none)", "get from partitions failed\n"},
      {"partitions=bkmisc@mmcblk0p3:factory_bk@mmcblk0p8\n", "(none)", "(none)", "get from partitions failed\n"},
      // Device names may not leave /dev.
      {"partitions=misc@:factory@../sda1\n", "(none)", "(none)", "strchr partition failed\n"},
      {"partitions=misc@mmcblk0p5/../../etc/passwd:factory@..\n", "(none)", "(none)", "strchr partition failed\n"},
  };
  // Forgetting the paths and rewriting the command line per case keeps the first case's cached
  // paths from answering every later case.
  for (const auto& c : cases) {
    partition_forget_paths();
    tree_.write(kCmdline, c.cmdline);
    // Both cached lookups run inside one capture, so a failure message can come from either of
    // them.
    testing::internal::CaptureStderr();
    EXPECT_EQ(or_none(get_partition_path(PARTITION_MISC)), c.misc) << c.cmdline;
    EXPECT_EQ(or_none(get_partition_path(PARTITION_FACTORY)), c.factory) << c.cmdline;
    const std::string err = testing::internal::GetCapturedStderr();
    // A non-empty message need only occur somewhere in the output, since two failing lookups may
    // each print; a success must print nothing.
    if (c.message[0] != '\0') EXPECT_NE(err.find(c.message), std::string::npos) << err;
    else EXPECT_EQ(err, "");
    // Both lookups of the misc partition agree.
    testing::internal::CaptureStderr();
    // The uncached misc lookup must agree with the cached one; its own messages differ, so its
    // standard error is discarded.
    EXPECT_EQ(misc_path(), c.misc) << c.cmdline;
    testing::internal::GetCapturedStderr();
  }
}

// The uncached misc lookup prints its own texts: "get misc from partitions failed" where the
// cached one says "get from partitions failed", and for "misc@:x" with its empty device name
// "strtok misc partition failed" rather than "strchr partition failed".
TEST_F(Partitions, MiscLookupHasItsOwnMessages) {
  tree_.write(kCmdline, "console=ttyS0\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(misc_path(), "(none)");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "get misc from partitions failed\n");
  tree_.write(kCmdline, "partitions=misc@:x\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(misc_path(), "(none)");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "strtok misc partition failed\n");
}

// The 200-character device gives a 205-character path "/dev/ddd...", which the cached lookup
// accepts but which does not fit the 64-byte buffer of get_misc_partition_path; the 1100-character
// factory device is refused by the cached lookup too.
TEST_F(Partitions, PathsThatDoNotFitAreRefused) {
  const std::string device(200, 'd');
  tree_.write(kCmdline, "partitions=misc@" + device + ":factory@" + std::string(1100, 'f') + "\n");
  EXPECT_EQ(or_none(get_partition_path(PARTITION_MISC)), "/dev/" + device);
  testing::internal::CaptureStderr();
  EXPECT_EQ(misc_path(), "(none)") << "the misc lookup has 64 bytes";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "partition path too long\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_partition_path(PARTITION_FACTORY), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "partition path too long\n");
}

// First no command line at all (errno 2 from open), then an empty one; the message texts differ by
// cause.
TEST_F(Partitions, UnreadableCommandLine) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_partition_path(PARTITION_MISC), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "open fail errno = 2 reason = No such file or directory\n");
  tree_.write(kCmdline, "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(misc_path(), "(none)");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot get data from /proc/cmdline\n");
  // A failed lookup is tried again.
  tree_.write(kCmdline, kStandardCmdline);
  // Rewriting the command line makes the lookup succeed, so a failure is not kept in the cache.
  EXPECT_EQ(or_none(get_partition_path(PARTITION_MISC)), "/dev/mmcblk0p5");
}

// Once found, the factory path survives removal of the command line and the same pointer comes
// back; misc, never looked up, now fails because its cache is separate.
TEST_F(Partitions, PathIsFoundOncePerIndex) {
  tree_.write(kCmdline, kStandardCmdline);
  const char* first = get_partition_path(PARTITION_FACTORY);
  ASSERT_NE(first, nullptr);
  tree_.remove(kCmdline);
  EXPECT_EQ(get_partition_path(PARTITION_FACTORY), first);
  EXPECT_STREQ(first, "/dev/mmcblk0p6");
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_partition_path(PARTITION_MISC), nullptr) << "each index has its own cache";
  testing::internal::GetCapturedStderr();
  // Indices 2 and -1 lie outside partition_index and give NULL.
  EXPECT_EQ(get_partition_path(2), nullptr);
  EXPECT_EQ(get_partition_path(-1), nullptr);
}

// Adds the standard command line, so the images written at kMisc and kFactory are the partitions
// the module opens.
class PartitionImages : public Partitions {
 protected:
  void SetUp() override {
    Partitions::SetUp();
    tree_.write(kCmdline, kStandardCmdline);
  }
  static constexpr char kMisc[] = "/dev/mmcblk0p5";
  static constexpr char kFactory[] = "/dev/mmcblk0p6";
};

// A 256-byte image of 0xAA: writing the block must replace bytes 0 to 95 and leave the 160 bytes
// after them untouched.
TEST_F(PartitionImages, MessageBlockRoundTripKeepsTheRestOfThePartition) {
  tree_.write(kMisc, std::string(256, '\xAA'));
  // Zero-initialised so the reserved fields are zero bytes, as the header says they are written.
  bootloader_message block = {};
  strcpy(block.status, "boot-factory");
  ASSERT_EQ(set_bootloader_message_block(&block), 0);
  const std::string image = tree_.read(kMisc);
  ASSERT_EQ(image.size(), 256u);
  EXPECT_EQ(image.substr(0, 96), std::string(reinterpret_cast<const char*>(&block), 96));
  EXPECT_EQ(image.substr(96), std::string(160, '\xAA'));

  bootloader_message read;
  // A 0x55 fill makes any byte the read leaves unset show up in the memcmp.
  memset(&read, 0x55, sizeof read);
  ASSERT_EQ(get_bootloader_message_block(&read), 0);
  EXPECT_EQ(memcmp(&read, &block, sizeof block), 0);
}

// Three failures: no image node (both calls fail), a 50-byte image shorter than the 96-byte block
// (read fails, block unchanged), and no misc entry on the command line (write fails, image
// unchanged).
TEST_F(PartitionImages, MessageBlockFailuresChangeNothing) {
  bootloader_message block;
  memset(&block, 0x55, sizeof block);
  const bootloader_message before = block;

  testing::internal::CaptureStderr();
  EXPECT_EQ(get_bootloader_message_block(&block), -1);
  EXPECT_EQ(set_bootloader_message_block(&block), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  // The message names the node under the tree's root, as tree_.path gives it, not the bare /dev
  // path.
  EXPECT_NE(err.find("Can't open " + tree_.path(kMisc) + "\n("), std::string::npos) << err;
  // The failed write must not create the missing node.
  EXPECT_FALSE(tree_.exists(kMisc)) << "no file is created under /dev";

  tree_.write(kMisc, std::string(50, 'x'));
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_bootloader_message_block(&block), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed reading"), std::string::npos);
  EXPECT_EQ(memcmp(&block, &before, sizeof block), 0);

  tree_.write(kCmdline, "console=ttyS0\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(set_bootloader_message_block(&block), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(tree_.read(kMisc), std::string(50, 'x'));
}

// From "0123456789" a 4-byte read succeeds, a 12-byte read fails because only 10 bytes exist, and
// a 2-byte write replaces just the first two bytes.
TEST_F(PartitionImages, PartitionDataTransfersWholeLengths) {
  tree_.write(kFactory, "0123456789");
  char buf[16] = {};
  EXPECT_EQ(get_partition_data(PARTITION_FACTORY, buf, 4), 0);
  EXPECT_STREQ(buf, "0123");
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_partition_data(PARTITION_FACTORY, buf, 12), -1) << "the partition is shorter";
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(set_partition_data(PARTITION_FACTORY, "ab", 2), 0);
  EXPECT_EQ(tree_.read(kFactory), "ab23456789");
  EXPECT_EQ(get_partition_data(2, buf, 4), -1);
  EXPECT_EQ(set_partition_data(-1, "ab", 2), -1);
}

// Builds the 32-byte record image with zeros after the key's NUL and after the value; the value is
// copied without a terminator, so a 28-character value fills its field with no NUL.
std::string record_bytes(const char* key, const std::string& value) {
  factory_config_record record = {};
  memcpy(record.key, key, strlen(key) + 1);
  memcpy(record.value, value.data(), value.size());
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// Needs no files: names match without regard to case but only as a whole, so "MA" and "MACX" fail.
TEST(FactoryConfig, KeyNamesMatchWholeAndWithoutCase) {
  EXPECT_EQ(factory_config_size(), 1);
  const std::vector<std::pair<const char*, int>> cases = {
      {"MAC", 0}, {"mac", 0}, {"Mac", 0}, {"MA", -1}, {"MACX", -1}, {"", -1}, {"SN", -1},
  };
  for (const auto& [name, index] : cases) EXPECT_EQ(factory_config_get_index(name), index) << name;
  EXPECT_EQ(factory_config_get_index(nullptr), -1);
}

// 27 characters is the longest value that leaves room for the NUL in the 28-byte field; the write
// covers the 32-byte record only, so the 32 zero bytes after it stay.
TEST_F(PartitionImages, FactoryValueRoundTrip) {
  tree_.write(kFactory, std::string(64, '\0'));
  const std::string value27(27, 'm');
  ASSERT_EQ(factory_config_set(0, value27.c_str()), 0);
  EXPECT_EQ(tree_.read(kFactory), record_bytes("MAC", value27) + std::string(32, '\0'));

  // Filled with '#' so the test sees the key being written.
  char key[4] = {'#', '#', '#', '#'};
  char value[28];
  ASSERT_EQ(factory_config_get(0, key, value), 0);
  EXPECT_STREQ(key, "MAC");
  EXPECT_EQ(std::string(value), value27);

  const std::string value28(28, 'n');
  // 28 characters, index 1 and NULL are all refused without touching the stored record.
  EXPECT_EQ(factory_config_set(0, value28.c_str()), -1);
  EXPECT_EQ(factory_config_set(1, "x"), -1);
  EXPECT_EQ(factory_config_set(0, nullptr), -1);
  EXPECT_EQ(tree_.read(kFactory).substr(0, 32), record_bytes("MAC", value27));

  // A shorter value ends at its terminator; the bytes behind it are the
  // record's as read.
  ASSERT_EQ(factory_config_set(0, "00:11:22:33:44:55"), 0);
  // "MAC\0" is 4 bytes and the 17-character value with its NUL ends at byte 21; the 27 'm' bytes
  // had covered bytes 4 to 30, so bytes 22 to 30 still hold 9 of them and byte 31 keeps its zero.
  EXPECT_EQ(tree_.read(kFactory).substr(0, 32),
            std::string("MAC\0" "00:11:22:33:44:55\0", 22) + std::string(9, 'm') + std::string(1, '\0'));
  ASSERT_EQ(factory_config_get(0, key, value), 0);
  EXPECT_STREQ(value, "00:11:22:33:44:55");
}

// The node's times are set back to 1000 seconds; a write changes the modification time, so
// written() tells whether factory_config_set wrote anything.
TEST_F(PartitionImages, SameFactoryValueIsWrittenOnce) {
  // node is the file's path as tree_.write returns it, used directly by utimensat and stat.
  const std::string node = tree_.write(kFactory, record_bytes("MAC", "00:11:22:33:44:55"));
  auto age_node = [&] {
    const struct timespec old_times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, node.c_str(), old_times, 0), 0);
  };
  auto written = [&] {
    struct stat st;
    stat(node.c_str(), &st);
    return st.st_mtim.tv_sec != 1000;
  };
  age_node();
  ASSERT_EQ(factory_config_set(0, "00:11:22:33:44:55"), 0);
  EXPECT_FALSE(written());
  // A prefix of the stored value is a different value.
  ASSERT_EQ(factory_config_set(0, "00:11:22:33:44"), 0);
  EXPECT_TRUE(written());
  age_node();
  ASSERT_EQ(factory_config_set(0, "00:11:22:33:44"), 0);
  EXPECT_FALSE(written());
}

// A record whose key is not a MAC still returns 0 and fills the key output with "MAC", but leaves
// the value output as it was.
TEST_F(PartitionImages, FactoryRecordsThatHoldNoMac) {
  char key[4] = {};
  char value[28];
  memset(value, '#', sizeof value);
  tree_.write(kFactory, record_bytes("SN", "12345"));
  ASSERT_EQ(factory_config_get(0, key, value), 0);
  EXPECT_STREQ(key, "MAC");
  EXPECT_EQ(std::string(value, sizeof value), std::string(28, '#')) << "the value output is untouched";

  // Stored key names compare like key names: without regard to case, whole.
  tree_.write(kFactory, record_bytes("mac", "aa:bb"));
  ASSERT_EQ(factory_config_get(0, key, value), 0);
  EXPECT_STREQ(value, "aa:bb");
  memset(value, '#', sizeof value);
  // "MACX" replaces the 4-byte key field, leaving no NUL in it, so the key does not match as a
  // whole and the value "cc:dd" behind it is not returned.
  tree_.write(kFactory, "MACX" + record_bytes("MAC", "cc:dd").substr(4));
  ASSERT_EQ(factory_config_get(0, key, value), 0);
  EXPECT_EQ(std::string(value, sizeof value), std::string(28, '#'));

  // A value that fills its field still comes out terminated.
  tree_.write(kFactory, record_bytes("MAC", std::string(28, 'A')));
  // A NULL key output is accepted; the 28 'A' bytes come back as 27 characters and a terminator.
  ASSERT_EQ(factory_config_get(0, nullptr, value), 0);
  EXPECT_EQ(std::string(value), std::string(27, 'A'));

  // Index 1 fails; after the node is removed, reading and writing fail and the write does not
  // recreate it.
  EXPECT_EQ(factory_config_get(1, key, value), -1);
  tree_.remove(kFactory);
  testing::internal::CaptureStderr();
  EXPECT_EQ(factory_config_get(0, key, value), -1);
  EXPECT_EQ(factory_config_set(0, "x"), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(tree_.exists(kFactory));
}

}  // namespace
