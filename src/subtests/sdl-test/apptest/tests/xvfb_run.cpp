/*
 * Runs the helper processes for the end-to-end tests: a virtual X server, one-shot commands such
 * as xdotool and import, and the program under test with its output captured. run_command forks a
 * child whose stdout and stderr go into a pipe, reads until end of file or the deadline, then
 * reaps it with reap, which kills the child once the deadline has passed. Xvfb starts the server,
 * learns its display number through -displayfd and checks the screen size; Keys, Screenshot and
 * the window searches then run commands with that display in their environment. Program runs the
 * binary on a pseudo-terminal, where a reader thread appends its output under a mutex, and sends
 * stderr to a file in a temporary directory that the destructor removes. Picture loads a
 * screenshot as packed RGB bytes, and DiskAudio reads the stereo frames added to a file since its
 * last read.
 */
#include "xvfb_run.h"

#include <SDL_image.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

// The process's own environment, which environment_with copies.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The process's environment with `extra` entries added or replacing theirs;
// of two extra entries for one name, the later wins.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  for (const std::string& x : extra) {
    // The prefix keeps its '=', so replacing FOO=1 removes FOO=... entries but not FOOBAR=....
    const std::string name = x.substr(0, x.find('=') + 1);
    env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; }),
              env.end());
    env.push_back(x);
  }
  return env;
}

// Null-terminated pointer arrays over `strings`; built before fork, since
// the child of a threaded process may only call async-signal-safe functions.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  // The pointers point into the strings' buffers, so the strings must stay alive and unchanged
  // until exec.
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Waits for `pid` until `deadline`; kills it when the time runs out.
int reap(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  // Polls every 20 ms so the deadline is checked; on timeout it sends SIGKILL and waits without
  // WNOHANG, so no zombie is left; death by a signal also gives -1.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(20000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string make_temp_dir() {
  char path[] = "/tmp/linekit_run.XXXXXX";
  // mkdtemp fills in the X's in place; an empty result makes Program return before starting
  // anything.
  return mkdtemp(path) != nullptr ? path : "";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int run_command(const std::vector<std::string>& args, const std::vector<std::string>& env, Seconds timeout,
                std::string* out) {
  std::vector<std::string> argStrings = args;
  std::vector<std::string> envStrings = environment_with(env);
  std::vector<char*> argv = pointers(argStrings);
  std::vector<char*> envp = pointers(envStrings);
  int pipeFds[2];
  // The pipe is close-on-exec; dup2 onto 1 and 2 makes copies without that flag, so only the write
  // end survives exec, as stdout and stderr.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    execvpe(argv[0], argv.data(), envp.data());
    // 127 marks an exec that failed.
    _exit(127);
  }
  // With the parent's write end closed, read returns 0 once the child and its children have closed
  // theirs.
  close(pipeFds[1]);
  const auto deadline = Clock::now() + timeout;
  std::string text;
  pollfd fd = {pipeFds[0], POLLIN, 0};
  // A failed fork (pid -1) skips reading and returns -1; the 100 ms poll timeout lets the loop
  // recheck the deadline.
  while (pid > 0 && Clock::now() < deadline) {
    if (poll(&fd, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(pipeFds[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  if (out != nullptr) *out = text;
  // The same deadline bounds the reap, so a child still running when reading stops is killed
  // rather than waited on longer.
  return pid > 0 ? reap(pid, deadline) : -1;
}

bool wait_until(const std::function<bool()>& done, Seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // done is checked before the clock, so a condition that is already true succeeds even with a
  // zero timeout.
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    usleep(20000);
  }
  return true;
}

Xvfb::Xvfb(int width, int height) {
  // A display number that a server elsewhere on the machine also answers
  // (one whose lock file went missing) would take the programs to the wrong
  // screen: a display counts once it shows this server's own size.
  for (int attempt = 0; attempt < 3 && display_.empty(); ++attempt) {
    if (!Launch(width, height)) continue;
    std::string size;
    run_command({"xdotool", "getdisplaygeometry"}, {DisplayEnv()}, Seconds(30), &size);
    // xdotool prints the width, a space and the height, so a 1280x720 screen must answer "1280
    // 720\n".
    if (size == std::to_string(width) + " " + std::to_string(height) + "\n") return;
    std::fprintf(stderr, "display %s answers as \"%s\"; starting another server\n", display_.c_str(), size.c_str());
    Stop();
    display_.clear();
  }
}

bool Xvfb::Launch(int width, int height) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  // -noreset: the server otherwise resets whenever its last client leaves
  // (the size check, a finished xdotool), and a program connecting just then
  // is turned away.
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // -displayfd 3 makes Xvfb write its display number to descriptor 3, where the child puts the
  // pipe's write end.
  std::vector<std::string> argStrings = {"Xvfb", "-displayfd", "3", "-noreset", "-screen", "0", screen, "-nolisten", "tcp"};
  std::vector<char*> argv = pointers(argStrings);
  // The log file is made once and kept across attempts, opened for appending each time and
  // unlinked by the destructor.
  if (log_.empty()) {
    char logPath[] = "/tmp/linekit_xvfb.XXXXXX";
    const int log = mkstemp(logPath);
    if (log >= 0) {
      log_ = logPath;
      close(log);
    }
  }
  const int log = open(log_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // no server left behind by a test that dies
    dup2(pipeFds[1], 3);               // without close-on-exec
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (log >= 0) close(log);
  close(pipeFds[1]);
  // Xvfb writes the display number once it accepts clients.
  std::string number;
  const auto deadline = Clock::now() + Seconds(60);
  pollfd fd = {pipeFds[0], POLLIN, 0};
  // Reads until a full line arrives, for up to 60 s; a line "99\n" becomes display ":99".
  while (pid_ > 0 && Clock::now() < deadline && number.find('\n') == std::string::npos) {
    if (poll(&fd, 1, 100) <= 0) continue;
    char buf[32];
    const ssize_t n = read(pipeFds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  // No full line means the server exited or the time ran out; Stop ends it if it is still alive.
  if (number.find('\n') == std::string::npos) {
    Stop();
    return false;
  }
  display_ = ":" + number.substr(0, number.find('\n'));
  return true;
}

void Xvfb::Stop() {
  // SIGTERM, then up to 10 s before reap kills it; setting pid_ to -1 makes later calls return at
  // once.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  reap(pid_, Clock::now() + Seconds(10));
  pid_ = -1;
}

Xvfb::~Xvfb() {
  Stop();
  if (!log_.empty()) unlink(log_.c_str());
}

std::string Xvfb::Log() const {
  // Signal 0 only tests whether the process exists; a process that has exited but has not been
  // reaped still counts as running.
  const bool running = pid_ > 0 && kill(pid_, 0) == 0;
  return std::string("Xvfb on ") + (display_.empty() ? "no display" : display_) +
         (running ? ", running" : ", gone") + "; its log:\n" + read_file(log_);
}

std::string Xvfb::WindowNow(const std::string& title) const {
  std::string out;
  // The ^ and $ anchors make the title match the whole window name as a pattern; when several
  // windows match, the first id printed is used.
  if (run_command({"xdotool", "search", "--name", "^" + title + "$"}, {DisplayEnv()}, Seconds(20), &out) != 0) {
    return "";
  }
  std::istringstream lines(out);
  std::string id;
  std::getline(lines, id);
  return id;
}

std::string Xvfb::FindWindow(const std::string& title, Seconds timeout, const std::function<bool()>& alive) const {
  std::string id;
  wait_until(
      [&] {
        // A dead program ends the wait at once, and the check after the wait then returns an empty
        // id even if a window was found.
        if (!alive()) return true;
        id = WindowNow(title);
        return !id.empty();
      },
      timeout);
  return alive() ? id : "";
}

bool Xvfb::Keys(const std::string& title, const std::vector<std::string>& keys) const {
  // The focus goes to the window, then the keys through XTEST as a keyboard
  // would send them. (Waiting for the focus to show is left out: with no
  // window manager the server applies the requests in order anyway.) A
  // window replaced between the search and the focus is looked up again.
  std::string error = "no window \"" + title + "\"";
  // Each retry searches again, so a window replaced since the last try is focused by its new id;
  // error keeps the last xdotool output for the failure message.
  const bool focused = wait_until(
      [&] {
        const std::string id = WindowNow(title);
        if (id.empty()) return false;
        std::string out;
        if (run_command({"xdotool", "windowfocus", id}, {DisplayEnv()}, Seconds(30), &out) == 0) return true;
        error = out;
        return false;
      },
      Seconds(30));
  if (!focused) {
    ADD_FAILURE() << "xdotool windowfocus: " << error;
    return false;
  }
  std::string out;
  // --delay 50 puts 50 ms between keys.
  std::vector<std::string> args = {"xdotool", "key", "--delay", "50"};
  args.insert(args.end(), keys.begin(), keys.end());
  if (run_command(args, {DisplayEnv()}, Seconds(30), &out) != 0) {
    ADD_FAILURE() << "xdotool key: " << out;
    return false;
  }
  return true;
}

bool Xvfb::Screenshot(const std::string& path) const {
  // Captures the whole root window; the extension of path chooses the file format.
  return run_command({"import", "-window", "root", path}, {DisplayEnv()}, Seconds(60)) == 0;
}

Picture::Picture(const std::string& path) {
  SDL_Surface* loaded = IMG_Load(path.c_str());
  if (loaded == nullptr) return;
  // Converting to RGB24 gives three bytes a pixel whatever the file held; rows are copied one at a
  // time because pitch can exceed width times 3.
  SDL_Surface* rgb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB24, 0);
  SDL_FreeSurface(loaded);
  if (rgb == nullptr) return;
  width_ = rgb->w;
  height_ = rgb->h;
  rgb_.resize(static_cast<size_t>(width_) * height_ * 3);
  for (int y = 0; y < height_; ++y) {
    std::memcpy(&rgb_[static_cast<size_t>(y) * width_ * 3], static_cast<uint8_t*>(rgb->pixels) + y * rgb->pitch,
                static_cast<size_t>(width_) * 3);
  }
  SDL_FreeSurface(rgb);
}

SDL_Color Picture::At(int x, int y) const {
  // Points outside the picture give alpha 0, unlike real pixels, which always get 255.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return SDL_Color{0, 0, 0, 0};
  const uint8_t* p = &rgb_[(static_cast<size_t>(y) * width_ + x) * 3];
  return SDL_Color{p[0], p[1], p[2], 255};
}

Program::Program(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env) {
  dir_ = make_temp_dir();
  int master = -1, slave = -1;
  if (dir_.empty() || openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
  // Lines as written: no carriage returns added, nothing echoed.
  termios raw;
  // Raw mode is set on the slave before fork, so the program's first line is already written
  // unchanged.
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  // Keeps the master out of the program, which only gets the slave.
  fcntl(master, F_SETFD, FD_CLOEXEC);

  std::vector<std::string> argStrings = {path};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings = environment_with(env);
  std::vector<char*> argv = pointers(argStrings);
  std::vector<char*> envp = pointers(envStrings);
  const std::string errPath = dir_ + "/stderr";
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(slave, 1);
    dup2(err, 2);
    // Standard input comes from /dev/null, so any read by the program gets end of file at once.
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent drops its slave copy, so the reader's read fails once only the program and its
  // children held it.
  close(slave);
  close(err);
  // The reader thread owns master from here on and closes it when its read loop ends.
  reader_ = std::thread(&Program::ReadOutput, this, master);
}

Program::~Program() {
  // Kills a program that is still running and reaps it before joining the reader; the temporary
  // directory with stderr goes last.
  if (Running()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
  if (!dir_.empty()) run_command({"rm", "-rf", dir_}, {}, Seconds(30));
}

void Program::ReadOutput(int fd) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // EINTR is retried; the lock is held only while appending, so Out can copy between reads.
    if (n <= 0) break;  // EIO once the program and its children closed it
    std::lock_guard<std::mutex> hold(lock_);
    out_.append(buf, static_cast<size_t>(n));
  }
  close(fd);
}

std::string Program::Out() const {
  std::lock_guard<std::mutex> hold(lock_);
  return out_;
}

std::string Program::Err() const { return read_file(dir_ + "/stderr"); }

size_t Program::CountOut(const std::string& text) const {
  const std::string out = Out();
  size_t count = 0;
  // Counts matches that do not overlap, resuming after each one: "aa" occurs twice in "aaaa".
  for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) ++count;
  return count;
}

bool Program::Running() {
  if (pid_ <= 0 || exited_) return false;
  int status = 0;
  // WNOHANG returns 0 while the program runs; once it has been reaped the status is kept in
  // status_, because a second waitpid would fail; death by a signal gives -1.
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == 0) return true;
  exited_ = true;
  status_ = done == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return false;
}

bool Program::WaitFor(const std::function<bool()>& done, Seconds timeout) {
  // Stops early when the program exits, then calls done once more, so output that arrived just
  // before the exit still counts.
  return wait_until([&] { return done() || !Running(); }, timeout) && done();
}

int Program::Wait(Seconds timeout) {
  if (pid_ <= 0) return -1;
  if (!exited_) {
    // Kills the program if the timeout passes; joining the reader afterwards makes Out hold
    // everything the program wrote.
    status_ = reap(pid_, Clock::now() + timeout);
    exited_ = true;
  }
  if (reader_.joinable()) reader_.join();
  return status_;
}

const std::vector<StereoFrame>& DiskAudio::Frames() {
  std::ifstream in(path_, std::ios::binary);
  // Reads from offset_ to the end of the file each time, keeping only whole frames and advancing
  // offset_ by their bytes, so a partial frame at the end is read again next call.
  in.seekg(offset_);
  char buf[65536];
  std::string bytes;
  while (in.read(buf, sizeof buf) || in.gcount() > 0) bytes.append(buf, static_cast<size_t>(in.gcount()));
  const size_t whole = bytes.size() / sizeof(StereoFrame);
  if (whole == 0) return frames_;
  const size_t before = frames_.size();
  frames_.resize(before + whole);
  std::memcpy(frames_.data() + before, bytes.data(), whole * sizeof(StereoFrame));
  offset_ += static_cast<long long>(whole * sizeof(StereoFrame));
  return frames_;
}

bool DiskAudio::HasSound() {
  // True if any frame read so far has a non-zero sample in either channel.
  for (const StereoFrame& f : Frames()) {
    if (f.left != 0 || f.right != 0) return true;
  }
  return false;
}

long DiskAudio::First(int16_t left, int16_t right) {
  const std::vector<StereoFrame>& frames = Frames();
  // Index of the first frame, from the file's start, with exactly this pair; -1 if none has it.
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].left == left && frames[i].right == right) return static_cast<long>(i);
  }
  return -1;
}
