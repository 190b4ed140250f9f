// The sample application run as a program: start-up failures end with one
// result line and status 1; a quit request with "Result: Failed" and 0.
#include <gtest/gtest.h>

#include "board_tree.h"
#include "test_font.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

struct AppRun {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when it did not exit normally
};

// Runs the program with extra environment entries. When `stopAfter` is not
// empty, SIGTERM is sent once standard error contains it.
AppRun run_app(const std::vector<std::string>& env, const std::string& stopAfter) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    execl(KIT_SAMPLE_APP, KIT_SAMPLE_APP, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(err[1]);

  AppRun run;
  bool stopped = false;
  // A whole GL start-up under the sanitizers on a loaded machine takes tens
  // of seconds; the deadline only ends a program that hangs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 2, 200) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
        continue;
      }
      (i == 0 ? run.out : run.err).append(buf, static_cast<size_t>(n));
    }
    if (!stopped && !stopAfter.empty() && run.err.find(stopAfter) != std::string::npos) {
      kill(pid, SIGTERM);
      stopped = true;
    }
  }
  if (open_streams > 0) kill(pid, SIGKILL);
  for (const pollfd& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

class SampleApp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(install_test_font(tree));
  }
  BoardTree tree;  // BOARD_ROOT for the child too
};

TEST_F(SampleApp, ReportsStartUpFailuresAndQuit) {
  const std::string offscreen = "SDL_VIDEODRIVER=offscreen";
  const std::string audio = "SDL_AUDIODRIVER=dummy";

  {
    SCOPED_TRACE("no GL in the video driver");
    const AppRun run = run_app({"SDL_VIDEODRIVER=dummy", audio}, "");
    EXPECT_EQ(run.out, "Result: Failed\n") << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("info: running in 1280x720 mode\nERROR: failed creating window - "),
              std::string::npos)
        << run.err;
  }
  {
    // The real size query refuses a plain file: only the fallback line.
    SCOPED_TRACE("framebuffer that is no framebuffer; quit by signal");
    tree.write("/dev/fb0", "");
    const AppRun run = run_app({offscreen, audio}, "info: running in");
    EXPECT_EQ(run.out, "Result: Failed\n") << run.err;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "info: fallback to default resolution\ninfo: running in 1280x720 mode\n");
  }
  {
    SCOPED_TRACE("no font: fails after the window exists");
    tree.remove("/usr/local/fonts/default.ttf");
    const AppRun run = run_app({offscreen, audio}, "");
    EXPECT_EQ(run.out, "Result: Failed\n") << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("ERROR: failed opening font "), std::string::npos) << run.err;
  }
}

}  // namespace
