// Test support: the test programs run whole, in a real X window on a private
// Xvfb, driven by xdotool keys, with their standard output on a terminal (so
// that each line shows as it is written), pictures taken with `import` and
// sound written by SDL's disk audio driver.
//
// Every wait is bounded; a program still running at the end is killed.
#pragma once

#include <SDL.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using Seconds = std::chrono::seconds;

// Runs `args` with extra environment entries ("NAME=value") to its end or
// until `timeout` (then killed); returns the exit status, -1 when it did
// not exit normally. Standard output and error go to `out` when given.
int run_command(const std::vector<std::string>& args, const std::vector<std::string>& env, Seconds timeout,
                std::string* out = nullptr);

// Polls `done` every 20 ms until it holds or `timeout` passes.
bool wait_until(const std::function<bool()>& done, Seconds timeout);

// A private X server; the display number comes from Xvfb itself, so that
// parallel tests never meet, and is checked to answer with this server's
// size.
class Xvfb {
 public:
  Xvfb(int width, int height);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return !display_.empty(); }
  // What the server wrote, and whether it still runs: for failure messages.
  std::string Log() const;
  // "DISPLAY=:N", for a program's environment.
  std::string DisplayEnv() const { return "DISPLAY=" + display_; }

  // The id of the window titled exactly `title`, once it is there; empty
  // when the time ran out or `alive` stopped holding.
  std::string FindWindow(const std::string& title, Seconds timeout, const std::function<bool()>& alive) const;
  // Gives the window titled exactly `title` the keyboard focus and types
  // `keys` (xdotool key names). The window is looked up as the keys go, not
  // earlier: a program may replace the window it showed first (SDL does
  // when it attaches a GL ES renderer), and an id found before then is gone.
  bool Keys(const std::string& title, const std::vector<std::string>& keys) const;
  // The whole screen as a PNG at `path`.
  bool Screenshot(const std::string& path) const;

 private:
  // The id of the window titled exactly `title` now, or empty.
  std::string WindowNow(const std::string& title) const;
  bool Launch(int width, int height);
  void Stop();

  pid_t pid_ = -1;
  std::string display_;
  std::string log_;
};

// A PNG read back for pixel checks.
class Picture {
 public:
  explicit Picture(const std::string& path);
  bool ok() const { return width_ > 0; }
  SDL_Color At(int x, int y) const;
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> rgb_;
};

// One run of a program. Standard output is a terminal, standard error a
// file; both are read while it runs.
class Program {
 public:
  Program(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  std::string Out() const;
  std::string Err() const;
  // Number of times `text` occurs in standard output.
  size_t CountOut(const std::string& text) const;
  // Waits for `done`; false when the time ran out or the program ended first
  // without it.
  bool WaitFor(const std::function<bool()>& done, Seconds timeout);
  // Waits for the exit: its status, or -1 (killed) when the time ran out.
  int Wait(Seconds timeout);
  bool Running();
  // Where this run's own files go (the disk audio output, say).
  const std::string& dir() const { return dir_; }

 private:
  void ReadOutput(int fd);

  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;  // once exited: the exit status, -1 when killed
  std::string dir_;
  mutable std::mutex lock_;
  std::string out_;
  std::thread reader_;
};

// What SDL's disk audio driver wrote: 16-bit stereo frames.
struct StereoFrame {
  int16_t left;
  int16_t right;
};

// Follows the file as the driver writes it.
class DiskAudio {
 public:
  explicit DiskAudio(std::string path) : path_(std::move(path)) {}
  // Everything written so far.
  const std::vector<StereoFrame>& Frames();
  // True once anything but silence was written.
  bool HasSound();
  // Index of the first frame equal to {left, right}, or -1.
  long First(int16_t left, int16_t right);

 private:
  std::string path_;
  std::vector<StereoFrame> frames_;
  long long offset_ = 0;
};
