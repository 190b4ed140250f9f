// linekit_barcode as a whole, under a mocked udev and SDL's offscreen video
// driver: as a program of its own, and in this process where the test plays
// the operator and reads back the page.
#include "key_scan_app.h"

#include <gtest/gtest.h>

#include "board_tree.h"
#include "captured_output.h"
#include "scanner_keys.h"
#include "scanner_testbed.h"
#include "test_events.h"
#include "test_support.h"

#include <SDL_image.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string file_text(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

struct ProgramRun {
  int status = -1;  // exit status; -1 when it did not exit by itself
  std::string out;
  std::string err;
};

std::set<std::string> tree_entries(const std::string& root) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) entries.insert(entry.path().string());
  return entries;
}

class BarcodeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string install = std::string(INSTALL_SCRIPT) + " '" + tree_.root() + "' >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0);
    fs::create_directories(tree_.path("/var/lib"));
    bed_.Add(1);
  }

  // Runs the program in the tree's root with the given video driver; its
  // streams go to files there.
  ProgramRun Run(const std::vector<std::string>& args, const char* video = "offscreen") {
    const std::string out = tree_.path("/run.out");
    const std::string err = tree_.path("/run.err");
    const pid_t pid = fork();
    if (pid == 0) {
      const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out_fd < 0 || err_fd < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(126);
      if (chdir(tree_.root().c_str()) != 0) _exit(126);
      setenv("SDL_VIDEODRIVER", video, 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0", 1);
      std::vector<char*> argv = {const_cast<char*>(LINEKIT_BARCODE)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(LINEKIT_BARCODE, argv.data());
      _exit(127);
    }
    ProgramRun run;
    int status = 0;
    const bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
      run.status = WEXITSTATUS(status);
    }
    run.out = file_text(out);
    run.err = file_text(err);
    fs::remove(out);
    fs::remove(err);
    return run;
  }

  BoardTree tree_;
  ScannerTestbed bed_;
};

const std::string kLabel = "ab12cd34e\r";  // lower case: fewer events

TEST_F(BarcodeProgram, BurnSavesOnceAndASecondRunFindsTheValueStored) {
  // The scanner's events wait in its node until the program reads them.
  ASSERT_TRUE(bed_.Send(1, scanner_keys(kLabel + kLabel)));
  ProgramRun first = Run({"-ksn", "-l9"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "Result: Success\n") << first.err;
  ASSERT_EQ(tree_.read("/var/lib/keystore/sn"), "AB12CD34E");

  struct stat before{};
  ASSERT_EQ(stat(tree_.path("/var/lib/keystore/sn").c_str(), &before), 0);
  ASSERT_TRUE(bed_.Send(1, scanner_keys(kLabel + kLabel)));
  ProgramRun second = Run({"-kSN", "-l9"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "Result: Success\n") << second.err;
  struct stat after{};
  ASSERT_EQ(stat(tree_.path("/var/lib/keystore/sn").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the stored value was written again";
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// Misuse and start-up failures: their message, exit status 0, no result line.
TEST_F(BarcodeProgram, EndsWithoutAResultWhenItCannotStart) {
  struct Case {
    std::vector<std::string> args;
    const char* video;
    const char* message;
  };
  const Case cases[] = {
      {{"-k", "sn", "-l9"}, "offscreen", "Invalid parameters\nUsage:\n"},
      {{"-ksn", "-l9"}, "dummy", "ERROR: failed creating window - "},
      {{"-ksn", "-r"}, "no-such-driver", "ERROR: failed initializing SDL - "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ProgramRun run = Run(c.args, c.video);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

// In this process: the test plays the operator (SDL events) and the scanner
// (the node's other end) while the program runs on the main thread, then
// draws the last page once more and reads it back.
class BarcodeInProcess : public BarcodeProgram {
 protected:
  // Runs the program; `operate` runs beside it and must end the run.
  void RunProgram(std::vector<std::string> args, const std::function<void()>& operate) {
    std::vector<char*> argv = {const_cast<char*>("linekit_barcode")};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::thread operator_thread(operate);
    EXPECT_EQ(barcode_main(app_, scanner_, static_cast<int>(argv.size()) - 1, argv.data()), 0);
    operator_thread.join();
  }

  int State() { return keyscan_snapshot(&scanner_).state; }

  static void Push(const SDL_Event& event) {
    SDL_Event copy = event;
    SDL_PushEvent(&copy);
  }
  static void Quit() { Push(of_type(SDL_QUIT)); }

  // The page as it stands, drawn once more; RGBA rows.
  std::vector<Uint8> Page(int* width, int* height) {
    SDL_RenderClear(app_.m_renderer);
    app_.Draw();
    SDL_GetRendererOutputSize(app_.m_renderer, width, height);
    std::vector<Uint8> pixels(static_cast<size_t>(*width) * *height * 4);
    EXPECT_EQ(SDL_RenderReadPixels(app_.m_renderer, nullptr, SDL_PIXELFORMAT_RGBA32, pixels.data(), *width * 4), 0);
    return pixels;
  }

  // Pixels of about `colour` in the band of rows [top, top + 50) from x = 54.
  static int CountIn(const std::vector<Uint8>& pixels, int width, int top, SDL_Color colour) {
    int count = 0;
    for (int y = top; y < top + 50; ++y) {
      for (int x = 54; x < width; ++x) {
        const Uint8* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
        if (std::abs(p[0] - colour.r) < 40 && std::abs(p[1] - colour.g) < 40 && std::abs(p[2] - colour.b) < 40) ++count;
      }
    }
    return count;
  }

  CapturedOutput output_;
  KeyScanApp app_;
  keyscan scanner_;
};

constexpr SDL_Color kGreen = {0, 255, 0, 255};
constexpr SDL_Color kRed = {255, 0, 0, 255};
constexpr SDL_Color kWhite = {255, 255, 255, 255};

TEST_F(BarcodeInProcess, BurnPageAfterTheFirstScan) {
  bool first_scan_seen = false;
  RunProgram({"-ksn", "-l9"}, [&] {
    if (eventually([&] { return State() == SCAN_WAIT_FIRST; }) && bed_.Send(1, scanner_keys(kLabel))) {
      first_scan_seen = eventually([&] { return State() == SCAN_WAIT_SECOND; });
    }
    Quit();
  });
  ASSERT_TRUE(first_scan_seen);
  // The scanner thread let go of its scanner before the program returned.
  const std::string log = output_.text();
  EXPECT_NE(log.find("devnode /dev/input/event1 fd "), log.rfind("devnode /dev/input/event1 fd "));
  EXPECT_NE(output_.text().find(" removed\n"), std::string::npos);
  EXPECT_EQ(output_.text().find("Result: "), output_.text().rfind("Result: "));
  EXPECT_NE(output_.text().find("Result: Failed\n"), std::string::npos);
  EXPECT_FALSE(tree_.exists("/var/lib/keystore/sn"));

  int width = 0, height = 0;
  std::vector<Uint8> pixels = Page(&width, &height);
  SDL_Surface* shot =
      SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), width, height, 32, width * 4, SDL_PIXELFORMAT_RGBA32);
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(IMG_SavePNG(shot, BARCODE_SCREENSHOT), 0) << IMG_GetError();
  SDL_FreeSurface(shot);

  EXPECT_GT(CountIn(pixels, width, 38, kWhite), 100) << "title";
  EXPECT_GT(CountIn(pixels, width, 114, kGreen), 300) << "SN line";
  EXPECT_GT(CountIn(pixels, width, 190, kGreen), 300) << "scan again";
}

TEST_F(BarcodeInProcess, ReadModeWithoutStoredKeyCannotBeConfirmed) {
  bool started = false;
  RunProgram({"-ksn", "-r"}, [&] {
    started = eventually([&] { return output_.text().find("info: running in ") != std::string::npos; });
    Push(key_down(SDL_SCANCODE_UP, SDLK_UP));  // Yes is not to be had
    Push(key_down(SDL_SCANCODE_X, SDLK_x));
  });
  ASSERT_TRUE(started);
  const std::string text = output_.text();
  EXPECT_EQ(text.find("Result: "), text.rfind("Result: ")) << text;
  EXPECT_NE(text.find("Result: Failed\n"), std::string::npos) << text;

  int width = 0, height = 0;
  const std::vector<Uint8> pixels = Page(&width, &height);
  EXPECT_GT(CountIn(pixels, width, 114, kRed), 300) << "SN NOT FOUND";
  EXPECT_GT(CountIn(pixels, width, 266, kGreen), 20) << "No selected";
}

TEST_F(BarcodeInProcess, KeyNameThatIsAPathWritesNothingAnywhere) {
  const std::set<std::string> before = tree_entries(tree_.root());
  // Beside the tree is the machine's shared temporary folder: whatever is
  // there already must stay as it is.
  const std::string outside = tree_.root() + "/../x";
  auto outside_state = [&] {
    std::error_code ec;
    const auto written = fs::last_write_time(outside, ec);
    return ec ? std::string("absent") : std::to_string(written.time_since_epoch().count());
  };
  const std::string outside_before = outside_state();
  bool refused = false;
  RunProgram({"-k../x", "-l9"}, [&] {
    if (eventually([&] { return State() == SCAN_WAIT_FIRST; }) && bed_.Send(1, scanner_keys(kLabel + kLabel))) {
      refused = eventually([&] { return State() == SCAN_SAVE_FAILED; });
    }
    Quit();
  });
  EXPECT_TRUE(refused);
  EXPECT_NE(output_.text().find("Result: Failed\n"), std::string::npos);
  EXPECT_EQ(tree_entries(tree_.root()), before);
  EXPECT_EQ(outside_state(), outside_before);
}

}  // namespace
