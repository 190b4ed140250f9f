// Test support: one program run end to end in an X window. The board tree
// holds the font, the wave files (each a fixed value on one channel, so the
// disk audio output tells which file played on which channel) and whatever
// a test adds; the display driver is absent.
#pragma once

#include <gtest/gtest.h>

#include "board_tree.h"
#include "test_font.h"
#include "wave_files.h"
#include "xvfb_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

// The values of the wave files, left and right.
constexpr int16_t kLeftFile = 1000;   // audio_left.wav, left channel only
constexpr int16_t kRightFile = 2000;  // audio_right.wav, right channel only
constexpr int16_t kFirstFile = 3000;  // audio_1.wav, left
constexpr int16_t kSecondFile = 4000; // audio_2.wav, right

class AppScenario : public ::testing::Test {
 protected:
  static constexpr int s_width = 1280;  // the window's size without a framebuffer
  static constexpr int s_height = 720;
  // The screen: one line more than the window (which sits at the top left),
  // a size no other server on the machine is likely to have.
  static constexpr int s_screenHeight = s_height + 1;

  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    ASSERT_TRUE(install_test_font(tree_));
    const struct {
      const char* path;
      int16_t left, right;
    } waves[] = {
        {"/usr/local/res/audio_left.wav", kLeftFile, 0},
        {"/usr/local/res/audio_right.wav", 0, kRightFile},
        {"/usr/local/res/audio_1.wav", kFirstFile, 0},
        {"/usr/local/res/audio_2.wav", 0, kSecondFile},
    };
    for (const auto& w : waves) {
      tree_.make_parents(w.path);
      write_wave(tree_.path(w.path), 48000, {w.left, w.right}, 12000);  // a quarter second
    }
  }

  // Starts `path` with `args` in the X window, sound to the disk driver.
  std::unique_ptr<Program> Start(const std::string& path, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env = {}) {
    std::vector<std::string> all = {xvfb_.DisplayEnv(), "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=disk",
                                    "SDL_DISKAUDIOFILE=" + audioPath_};
    all.insert(all.end(), env.begin(), env.end());
    return std::make_unique<Program>(path, args, all);
  }

  // Waits for the program's window titled `title` (a start-up under the
  // sanitizers on a loaded machine takes a while); false when the program
  // ended first. Keys reach it by that title.
  bool ShowsWindow(const std::string& title, Program& program) {
    const std::string id = xvfb_.FindWindow(title, Seconds(120), [&] { return program.Running(); });
    if (id.empty()) ADD_FAILURE() << "no window \"" << title << "\"\n" << program.Err() << xvfb_.Log();
    return !id.empty();
  }

  // A screenshot kept in the build tree for a person to look at.
  Picture Shot(const std::string& name) {
    mkdir(SCREENSHOT_DIR, 0755);
    const std::string path = std::string(SCREENSHOT_DIR) + "/" + name + ".png";
    EXPECT_TRUE(xvfb_.Screenshot(path)) << path;
    return Picture(path);
  }

  // Programs that guard their answers for a second: the sound starts after
  // the guard time began, so once it is heard and a little more than the
  // guard time has passed, answers count.
  bool PastTheGuard(Program& program) {
    if (!program.WaitFor([&] { return audio_.HasSound(); }, Seconds(120))) return false;
    usleep(1500 * 1000);
    return true;
  }

  // Waits for the program to end on its own; its exit status.
  static int Finish(Program& program) { return program.Wait(Seconds(120)); }

  // The only result line of the run, or what there was instead.
  static std::string ResultLines(const Program& program) {
    std::string lines;
    const std::string out = program.Out();
    for (size_t at = out.find("Result: "); at != std::string::npos; at = out.find("Result: ", at + 1)) {
      lines += out.substr(at, out.find('\n', at) + 1 - at);
    }
    return lines;
  }

  BoardTree tree_;  // BOARD_ROOT of the programs
  Xvfb xvfb_{s_width, s_screenHeight};
  std::string audioPath_ = tree_.path("/disk-audio.raw");
  DiskAudio audio_{audioPath_};
};

inline bool near(const SDL_Color& c, int r, int g, int b, int tolerance = 3) {
  return std::abs(c.r - r) <= tolerance && std::abs(c.g - g) <= tolerance && std::abs(c.b - b) <= tolerance;
}

// Pixels of the picture within `tolerance` of (r, g, b) inside `area`.
inline int count_near(const Picture& picture, const SDL_Rect& area, int r, int g, int b, int tolerance = 3) {
  int n = 0;
  for (int y = area.y; y < area.y + area.h; ++y) {
    for (int x = area.x; x < area.x + area.w; ++x) {
      if (near(picture.At(x, y), r, g, b, tolerance)) ++n;
    }
  }
  return n;
}
