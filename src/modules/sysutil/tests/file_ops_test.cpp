/*
 * Checks the contracts of the sysutil file helpers: read_from_file and write_to_file return the
 * number of bytes moved and 0 on any failure, and read_from_process runs one executable file and
 * reads its output into the buffer. Each test builds its files through a BoardTree and passes the
 * paths that tree hands back to the helper under test. The ReadFromProcess fixture adds shell
 * scripts with a chosen file mode.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "board_tree.h"
#include "sysutil.h"

namespace {

// The buffer is pre-filled with '#', so byte 5 still being '#' after a 5-byte read shows that no
// terminator is appended; the second call allows 16 bytes but the file holds 11, so the count is
// 11.
TEST(ReadFromFile, ReadsAtMostSizeWithoutTerminator) {
  BoardTree tree;
  const std::string file = tree.write("/tmp/data", "hello world");
  char buf[16];
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(read_from_file(file.c_str(), buf, 5), 5);
  EXPECT_EQ(std::string(buf, 6), "hello#");
  EXPECT_EQ(read_from_file(file.c_str(), buf, sizeof buf), 11);
  EXPECT_EQ(std::string(buf, 11), "hello world");
}

// A missing file returns 0 with nothing on stderr, while a directory returns 0 and writes a
// message containing "fread"; a null path or a zero size also returns 0.
TEST(ReadFromFile, FailuresReadNothing) {
  BoardTree tree;
  tree.make_parents("/tmp/x");
  char buf[8];
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_from_file(tree.path("/tmp/missing").c_str(), buf, sizeof buf), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a missing file is not an error";

  testing::internal::CaptureStderr();
  EXPECT_EQ(read_from_file(tree.path("/tmp").c_str(), buf, sizeof buf), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("fread"), std::string::npos);

  EXPECT_EQ(read_from_file(nullptr, buf, sizeof buf), 0);
  EXPECT_EQ(read_from_file(tree.path("/tmp").c_str(), buf, 0), 0);
}

// Writing 3 bytes over a 25-byte file must leave exactly "3 1", so the file is truncated, not
// patched in place.
TEST(WriteToFile, ReplacesContent) {
  BoardTree tree;
  const std::string file = tree.write("/mnt/UDISK/.startup", "a much longer old content");
  EXPECT_EQ(write_to_file(file.c_str(), "3 1", 3), 3);
  EXPECT_EQ(tree.read("/mnt/UDISK/.startup"), "3 1");
}

// A null path, null data or zero length returns 0 and none of them creates /x; a missing parent
// directory also gives 0.
TEST(WriteToFile, FailuresWriteNothing) {
  BoardTree tree;
  EXPECT_EQ(write_to_file(nullptr, "x", 1), 0);
  EXPECT_EQ(write_to_file(tree.path("/x").c_str(), nullptr, 1), 0);
  EXPECT_EQ(write_to_file(tree.path("/x").c_str(), "x", 0), 0);
  EXPECT_FALSE(tree.exists("/x"));
  EXPECT_EQ(write_to_file(tree.path("/no/such/dir/x").c_str(), "x", 1), 0);
  // Data that never reaches the device was not written.
  EXPECT_EQ(write_to_file("/dev/full", "x", 1), 0);
}

// script writes a /bin/sh script under the tree's /usr/local/bin with the given mode, 0755 by
// default so it can be executed, and returns the path to pass to read_from_process.
class ReadFromProcess : public ::testing::Test {
 protected:
  std::string script(const std::string& name, const std::string& body, int mode = 0755) {
    return tree_.write("/usr/local/bin/" + name, "#!/bin/sh\n" + body + "\n", mode);
  }
  BoardTree tree_;
};

TEST_F(ReadFromProcess, ReadsTheProgramsOutput) {
  const std::string prog = script("tool", "echo ready");
  char buf[32] = {};
  EXPECT_EQ(read_from_process(prog.c_str(), buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "ready\n");
}

// Every call must return 0: a 0644 file is not executable, text with a trailing argument names no
// file, and a directory or a missing file is not a program.
TEST_F(ReadFromProcess, RunsOnlyAnExecutableFileNamedByTheWholeText) {
  char buf[32] = {};
  const std::string plain = script("plain", "echo no", 0644);
  EXPECT_EQ(read_from_process(plain.c_str(), buf, sizeof buf), 0);
  const std::string prog = script("tool", "echo \"$@\"");
  EXPECT_EQ(read_from_process((prog + " arg").c_str(), buf, sizeof buf), 0);
  EXPECT_EQ(read_from_process(tree_.path("/usr/local/bin").c_str(), buf, sizeof buf), 0);
  EXPECT_EQ(read_from_process(tree_.path("/usr/local/bin/missing").c_str(), buf, sizeof buf), 0);
}

// The text names a program; a shell would also run "touch" from it.
TEST_F(ReadFromProcess, NoShellInterpretsTheCommandText) {
  // The script's own file name contains ";touch marker", so the whole text names a real file;
  // running from /tmp means a shell splitting the text would create the marker there.
  const std::string prog = script("tool;touch marker", "echo direct");
  tree_.make_parents("/tmp/marker");
  ASSERT_EQ(chdir(tree_.path("/tmp").c_str()), 0);
  char buf[32] = {};
  EXPECT_EQ(read_from_process(prog.c_str(), buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "direct\n");
  EXPECT_FALSE(tree_.exists("/tmp/marker"));
  // Restores the working directory so later tests do not run inside this test's tree.
  ASSERT_EQ(chdir("/"), 0);
}

// "yes" writes without end, so the call must return after filling 64 bytes; the ten-second bound
// fails the test if it waits for the program to stop on its own.
TEST_F(ReadFromProcess, StopsReadingAtSizeAndReapsTheProgram) {
  const std::string prog = script("chatty", "exec yes");
  char buf[64];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_from_process(prog.c_str(), buf, sizeof buf), 64);
  EXPECT_EQ(std::string(buf, 4), "y\ny\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
