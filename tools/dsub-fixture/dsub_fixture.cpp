#include "dsub_fixture.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int dsub_line_level(LineBehaviour behaviour, bool driven) {
  switch (behaviour) {
    case LineBehaviour::kStuckLow:
      return 0;
    case LineBehaviour::kStuckHigh:
      return 1;
    case LineBehaviour::kInverted:
      return driven ? 1 : 0;
    case LineBehaviour::kGood:
      break;
  }
  return driven ? 0 : 1;
}

bool dsub_parse_line_behaviour(const std::string& text, LineBehaviour* out) {
  static const std::pair<const char*, LineBehaviour> kNames[] = {
      {"good", LineBehaviour::kGood},
      {"stuck0", LineBehaviour::kStuckLow},
      {"stuck1", LineBehaviour::kStuckHigh},
      {"inverted", LineBehaviour::kInverted},
  };
  for (const auto& [name, behaviour] : kNames) {
    if (text == name) {
      *out = behaviour;
      return true;
    }
  }
  return false;
}

namespace {

// The board's wiring as the fixture sees it, written down here on its own
// so that a wrong table in the tester shows up against the double.
constexpr int kSenseGpios[16] = {98, 99, 100, 101, 102, 111, 114, 115,
                                 116, 117, 118, 119, 120, 121, 122, 123};
constexpr int kRelayGpio = 103;
constexpr int kReceiverEnableGpio = 108;
constexpr int kDriverEnableGpio = 109;

void write_file(const std::string& path, const std::string& content) {
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  fputs(content.c_str(), f);
  fclose(f);
}

std::string gpio_dir(int gpio) { return "/sys/class/gpio/gpio" + std::to_string(gpio); }

}  // namespace

int dsub_fixture_sense_gpio(int line) { return line >= 0 && line < 16 ? kSenseGpios[line] : -1; }

std::string DsubFixture::value_path(int gpio) { return gpio_dir(gpio) + "/value"; }

DsubFixture::DsubFixture(const std::string& root, const DsubFixtureOptions& options)
    : root_(root), options_(options), rechecks_left_(options.rechecks_after_result) {
  fs::create_directories(root_ + "/sys/class/gpio");
  write_file(root_ + "/sys/class/gpio/export", "");
  auto export_gpio = [this](int gpio) {
    const std::string dir = root_ + gpio_dir(gpio);
    fs::create_directories(dir);
    write_file(dir + "/direction", "in\n");
    write_file(dir + "/active_low", "0\n");
  };
  for (int gpio : kSenseGpios) export_gpio(gpio);
  export_gpio(kRelayGpio);
  write_file(root_ + value_path(kRelayGpio), "0\n");
  direction_[0].gpio = kReceiverEnableGpio;
  direction_[1].gpio = kDriverEnableGpio;
  for (DirectionLine& line : direction_) {
    export_gpio(line.gpio);
    const std::string fifo = root_ + value_path(line.gpio);
    if (mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + fifo);
    // Read-write, so the FIFO never reports a hang-up between the tester's writes.
    line.fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (line.fd < 0) throw std::runtime_error("open " + fifo);
  }
  for (int line = 0; line < 16; ++line) {
    sense_[line].fifo = root_ + value_path(kSenseGpios[line]);
    if (mkfifo(sense_[line].fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + sense_[line].fifo);
    sense_[line].level = dsub_line_level(options_.lines[line], false);
  }

  master_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char slave[128];
  if (master_fd_ < 0 || grantpt(master_fd_) != 0 || unlockpt(master_fd_) != 0 ||
      ptsname_r(master_fd_, slave, sizeof slave) != 0) {
    throw std::runtime_error("no pty");
  }
  slave_fd_ = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
  fs::create_directories(root_ + "/dev");
  fs::create_symlink(slave, root_ + "/dev/ttyS1");
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (slave_fd_ < 0 || wake_fd_ < 0) throw std::runtime_error("no pty slave or eventfd");
  fcntl(master_fd_, F_SETFL, fcntl(master_fd_, F_GETFL) | O_NONBLOCK);
}

DsubFixture::~DsubFixture() {
  stop();
  for (DirectionLine& line : direction_) {
    if (line.fd >= 0) close(line.fd);
  }
  close_master();
  if (slave_fd_ >= 0) close(slave_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

void DsubFixture::set_log(std::function<void(const std::string&)> log) { log_ = std::move(log); }

void DsubFixture::start() {
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
  for (int line = 0; line < 16; ++line) sense_[line].server = std::thread([this, line] { serve_line(line); });
}

void DsubFixture::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  wake();
  thread_.join();
  // A server waiting for a reader is let go by a reader of our own, kept
  // open until every server has seen the stop.
  std::vector<int> readers;
  for (SenseLine& line : sense_) readers.push_back(open(line.fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  for (SenseLine& line : sense_) line.server.join();
  for (int fd : readers) {
    if (fd >= 0) close(fd);
  }
}

void DsubFixture::hang_up() {
  if (thread_.joinable()) {
    // The thread may be polling the master: it closes it itself.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hang_up_requested_ = true;
    }
    wake();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return master_fd_ < 0; });
    return;
  }
  close_master();
}

void DsubFixture::close_master() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (master_fd_ >= 0) {
    close(master_fd_);
    master_fd_ = -1;
  }
}

void DsubFixture::send_recheck() { queue_frame(DSUB_CMD_RECHECK, 0); }

void DsubFixture::wake() {
  const uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof one) < 0) perror("eventfd");
}

void DsubFixture::queue_frame(uint16_t cmd, uint16_t data) {
  uint8_t bytes[DSUB_FRAME_SIZE];
  dsub_frame_encode(cmd, data, bytes);
  dsub_frame frame;
  dsub_frame_parse(bytes, sizeof bytes, &frame);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    outgoing_.push_back(frame);
  }
  wake();
}

void DsubFixture::run() {
  for (;;) {
    int master;
    int timeout_ms = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      if (hang_up_requested_ && master_fd_ >= 0) {
        close(master_fd_);
        master_fd_ = -1;
        changed_.notify_all();
      }
      master = master_fd_;
      if (!outgoing_.empty()) {
        const auto due = last_sent_ + options_.frame_gap;
        const auto now = Clock::now();
        timeout_ms = due <= now ? 0
                                : static_cast<int>(
                                      std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
      }
    }
    pollfd fds[4] = {{wake_fd_, POLLIN, 0},
                     {master, POLLIN, 0},
                     {direction_[0].fd, POLLIN, 0},
                     {direction_[1].fd, POLLIN, 0}};
    if (poll(fds, 4, timeout_ms) < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      if (read(wake_fd_, &count, sizeof count) < 0 && errno != EAGAIN) return;
    }
    drain_direction_lines();
    if (master >= 0 && (fds[1].revents & POLLIN)) {
      uint8_t buffer[256];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) on_bytes(buffer, static_cast<size_t>(n));
    }
    send_due_frames(Clock::now());
  }
}

void DsubFixture::drain_direction_lines() {
  bool released = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (DirectionLine& line : direction_) {
      char values[64];
      ssize_t n;
      while ((n = read(line.fd, values, sizeof values)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
          if (values[i] != '0' && values[i] != '1') continue;
          line.last = values[i];
          if (values[i] == '1') ++line.raises;
          else ++line.releases;
        }
      }
    }
    released = direction_[0].last == '0' && direction_[1].last == '0';
  }
  if (released) changed_.notify_all();
}

void DsubFixture::on_bytes(const uint8_t* data, size_t size) {
  pending_in_.insert(pending_in_.end(), data, data + size);
  size_t at = 0;
  while (pending_in_.size() - at >= DSUB_FRAME_SIZE) {
    dsub_frame frame;
    if (dsub_frame_parse(pending_in_.data() + at, pending_in_.size() - at, &frame) == 0) {
      on_frame(frame);
      at += DSUB_FRAME_SIZE;
    } else {
      char text[64];
      snprintf(text, sizeof text, "stray byte 0x%02x from the tester", pending_in_[at]);
      violation(text);
      ++at;
    }
  }
  pending_in_.erase(pending_in_.begin(), pending_in_.begin() + static_cast<long>(at));
}

void DsubFixture::on_frame(const dsub_frame& frame) {
  char text[96];
  snprintf(text, sizeof text, "tester: cmd %u data 0x%04x", frame.cmd, frame.data);
  log(text);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted, not sampled: the FIFOs may be read only after the tester has
    // already lowered the lines again, or raised them for the next frame.
    for (DirectionLine& line : direction_) {
      const char* name = line.gpio == kReceiverEnableGpio ? "RS485_RE" : "RS485_DE";
      if (line.releases + line.release_credit < line.raises_used) {
        snprintf(text, sizeof text, "%s not back at 0 before the cmd %u frame", name, frame.cmd);
        violations_.push_back(text);
        line.release_credit = line.raises_used - line.releases;  // still up: this frame had it
      } else if (line.raises > line.raises_used) {
        ++line.raises_used;
      } else {
        snprintf(text, sizeof text, "cmd %u frame arrived with %s at 0", frame.cmd, name);
        violations_.push_back(text);
      }
    }
  }

  switch (frame.cmd) {
    case DSUB_CMD_READY: {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++ready_queries_;
      }
      queue_frame(DSUB_CMD_READY, options_.ready ? DSUB_READY_CODE : 0);
      break;
    }
    case DSUB_CMD_DRIVE:
      drive(frame.data);
      break;
    case DSUB_CMD_REPORT: {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.push_back(frame.data);
      break;
    }
    case DSUB_CMD_RESULT: {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        results_.push_back(frame.data);
      }
      if (rechecks_left_ > 0) {
        --rechecks_left_;
        queue_frame(DSUB_CMD_RECHECK, 0);
      }
      break;
    }
    default:
      violation("unknown command " + std::to_string(frame.cmd) + " from the tester");
      break;
  }
  {
    // Counted once acted upon: a waiting read then sees the new levels.
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(frame);
  }
  changed_.notify_all();
}

void DsubFixture::drive(uint16_t mask) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int line = 0; line < 16; ++line) {
    sense_[line].level = dsub_line_level(options_.lines[line], (mask >> line) & 1);
  }
}

void DsubFixture::serve_line(int line) {
  // A reader that is gone makes the write fail instead of ending the process.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  const timespec no_wait = {0, 0};

  const std::string& fifo = sense_[line].fifo;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
    if (fd < 0) {
      if (errno == EINTR) continue;
      violation("cannot open " + fifo);
      return;
    }
    // What the tester wrote before it opened the file is in the FIFOs now.
    drain_direction_lines();
    int level;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const size_t sent = static_cast<size_t>(direction_[1].releases);
      if (!changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return stopping_ || frames_.size() >= sent; })) {
        violations_.push_back("line " + std::to_string(line) + " read before its frame came through");
      }
      if (stopping_) {
        close(fd);
        return;
      }
      level = sense_[line].level;
    }
    if (write(fd, level ? "1\n" : "0\n", 2) != 2) {
      sigtimedwait(&pipe_signal, nullptr, &no_wait);
      violation("cannot answer a read of line " + std::to_string(line));
    }
    // One answer per open: the next reader gets a FIFO of its own, so
    // this one sees the end of its file and nothing more.
    const std::string next = fifo + ".next";
    if (mkfifo(next.c_str(), 0600) != 0 || rename(next.c_str(), fifo.c_str()) != 0) {
      violation("cannot renew " + fifo);
    }
    close(fd);
  }
}

void DsubFixture::send_due_frames(Clock::time_point now) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (outgoing_.empty() || master_fd_ < 0 || now < last_sent_ + options_.frame_gap) return;
  const dsub_frame frame = outgoing_.front();
  outgoing_.pop_front();
  const int master = master_fd_;
  last_sent_ = now;
  lock.unlock();
  uint8_t bytes[DSUB_FRAME_SIZE];
  dsub_frame_encode(frame.cmd, frame.data, bytes);
  if (write(master, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) {
    violation("frame to the tester not written");
  }
  char text[64];
  snprintf(text, sizeof text, "fixture: cmd %u data 0x%04x", frame.cmd, frame.data);
  log(text);
}

void DsubFixture::violation(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    violations_.push_back(text);
  }
  log("violation: " + text);
}

void DsubFixture::log(const std::string& text) {
  if (log_) log_(text);
}

std::vector<dsub_frame> DsubFixture::frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

std::vector<uint16_t> DsubFixture::results() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return results_;
}

std::vector<uint16_t> DsubFixture::reports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

int DsubFixture::ready_queries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ready_queries_;
}

std::vector<std::string> DsubFixture::violations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return violations_;
}

bool DsubFixture::wait_reports(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return reports_.size() >= count; });
}

bool DsubFixture::wait_lines_released(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(
      lock, timeout, [&] { return direction_[0].last == '0' && direction_[1].last == '0'; });
}
