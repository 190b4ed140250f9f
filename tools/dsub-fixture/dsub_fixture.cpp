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

#include <algorithm>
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

// The tester's transceiver turns: 50 ms from raising its lines to the first
// byte, 100 ms from the last byte to lowering them.
constexpr auto kSettleBeforeBytes = std::chrono::milliseconds(50);
constexpr auto kDrainAfterBytes = std::chrono::milliseconds(100);
// The double answers only once the tester's lines have been down this long,
// so that an answer does not race a tester that turns round to send again.
constexpr auto kTurnaround = std::chrono::milliseconds(10);
// Well under the settling time, so that a frame sent too soon after the
// raise shows.
constexpr auto kLookWhileDown = std::chrono::milliseconds(10);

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
  // Before any file exists, so before the tester can have written anything.
  const Clock::time_point start = Clock::now();
  released_by_ = start;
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
    line.quiet_since = start;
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
      // Held while the tester transmits: lowering its lines wakes us.
      if (!outgoing_.empty() && lines_released()) {
        const auto due = std::max(last_sent_ + options_.frame_gap, released_by_ + kTurnaround);
        const auto now = Clock::now();
        timeout_ms = due <= now ? 0
                                : static_cast<int>(
                                      std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
      }
      // A raise is timed from the last look that found its line down: looks
      // now and then keep that bound fresh after an idle spell.
      if (direction_[0].last == '0' || direction_[1].last == '0') {
        const int look_ms = static_cast<int>(kLookWhileDown.count());
        timeout_ms = timeout_ms < 0 ? look_ms : std::min(timeout_ms, look_ms);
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
    // Reading the port reads the lines after it; otherwise only the lines.
    if (master >= 0 && (fds[1].revents & POLLIN)) {
      read_master(master);
    } else {
      drain_direction_lines();
    }
    send_due_frames();
  }
}

void DsubFixture::read_master(int master) {
  uint8_t buffer[256];
  const ssize_t n = read(master, buffer, sizeof buffer);
  // Arrived by now at the latest: a late look only makes a gap look longer.
  const Clock::time_point arrived_by = Clock::now();
  // One read a pass, the lines read after it: every line change made before
  // these bytes is counted when they are judged, however late this pass is.
  drain_direction_lines();
  if (n > 0) on_bytes(buffer, static_cast<size_t>(n), arrived_by);
}

bool DsubFixture::lines_released() const { return direction_[0].last == '0' && direction_[1].last == '0'; }

void DsubFixture::drain_direction_lines() {
  bool released = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool was_released = lines_released();
    for (DirectionLine& line : direction_) {
      for (;;) {
        const Clock::time_point before = Clock::now();
        char values[64];
        const ssize_t n = read(line.fd, values, sizeof values);
        if (n <= 0) {
          if (n < 0 && errno == EAGAIN) line.quiet_since = before;
          break;
        }
        // Written after the last empty look began, and before this read ended.
        const Clock::time_point read_by = Clock::now();
        for (ssize_t i = 0; i < n; ++i) {
          if (values[i] != '0' && values[i] != '1') continue;
          line.last = values[i];
          if (values[i] == '1') {
            ++line.raises;
            line.raised_after = line.quiet_since;
            line.lowered = false;
          } else {
            ++line.releases;
            if (!line.lowered) {
              line.lowered = true;
              line.lowered_by = read_by;
              check_release(static_cast<size_t>(&line - direction_.data()), read_by);
            }
          }
        }
        if (lines_released()) released_by_ = read_by;
      }
    }
    released = lines_released();
    // The frames held back may be due now; this may not be the double's thread.
    if (released && !was_released) wake();
  }
  if (released) changed_.notify_all();
}

void DsubFixture::check_release(size_t line, Clock::time_point lowered_by) {
  if (!open_.open) return;
  open_.open = false;
  // Raised again without being lowered: a fault reported with the next frame.
  if (open_.raises[line] != direction_[line].raises) return;
  // The bytes came after the raise, so this bounds their distance too.
  if (lowered_by - open_.raised_after < kDrainAfterBytes) {
    char text[96];
    snprintf(text, sizeof text, "RS485_RE/RS485_DE lowered less than 100 ms after the cmd %u frame", open_.cmd);
    violations_.push_back(text);
  }
}

void DsubFixture::on_bytes(const uint8_t* data, size_t size, Clock::time_point arrived_by) {
  pending_in_.insert(pending_in_.end(), data, data + size);
  pending_arrived_by_.insert(pending_arrived_by_.end(), size, arrived_by);
  size_t at = 0;
  while (pending_in_.size() - at >= DSUB_FRAME_SIZE) {
    dsub_frame frame;
    if (dsub_frame_parse(pending_in_.data() + at, pending_in_.size() - at, &frame) == 0) {
      on_frame(frame, pending_arrived_by_[at]);
      at += DSUB_FRAME_SIZE;
    } else {
      char text[64];
      snprintf(text, sizeof text, "stray byte 0x%02x from the tester", pending_in_[at]);
      violation(text);
      ++at;
    }
  }
  pending_in_.erase(pending_in_.begin(), pending_in_.begin() + static_cast<long>(at));
  pending_arrived_by_.erase(pending_arrived_by_.begin(), pending_arrived_by_.begin() + static_cast<long>(at));
}

void DsubFixture::on_frame(const dsub_frame& frame, Clock::time_point arrived_by) {
  char text[96];
  snprintf(text, sizeof text, "tester: cmd %u data 0x%04x", frame.cmd, frame.data);
  log(text);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted, not sampled: the FIFOs may be read only after the tester has
    // already lowered the lines again, or raised them for the next frame.
    bool raised = true;
    for (DirectionLine& line : direction_) {
      const char* name = line.gpio == kReceiverEnableGpio ? "RS485_RE" : "RS485_DE";
      if (line.releases + line.release_credit < line.raises_used) {
        snprintf(text, sizeof text, "%s not back at 0 before the cmd %u frame", name, frame.cmd);
        violations_.push_back(text);
        line.release_credit = line.raises_used - line.releases;  // still up: this frame had it
        raised = false;
      } else if (line.raises > line.raises_used) {
        ++line.raises_used;
      } else {
        snprintf(text, sizeof text, "cmd %u frame arrived with %s at 0", frame.cmd, name);
        violations_.push_back(text);
        raised = false;
      }
    }
    if (raised) check_timing(frame, arrived_by);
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

void DsubFixture::check_timing(const dsub_frame& frame, Clock::time_point arrived_by) {
  // Only a frame of the latest raise on both lines: for an older one the
  // times are gone, and a double that far behind cannot judge them anyway.
  Clock::time_point raised_after{};
  for (const DirectionLine& line : direction_) {
    if (line.raises != line.raises_used) return;
    raised_after = std::max(raised_after, line.raised_after);
  }
  if (arrived_by - raised_after < kSettleBeforeBytes) {
    char text[96];
    snprintf(text, sizeof text, "cmd %u frame less than 50 ms after RS485_RE and RS485_DE were raised", frame.cmd);
    violations_.push_back(text);
  }
  open_.open = true;
  open_.cmd = frame.cmd;
  open_.raised_after = raised_after;
  for (size_t i = 0; i < direction_.size(); ++i) open_.raises[i] = direction_[i].raises;
  // Already lowered: judged now by the line that went first.
  const DirectionLine* first = nullptr;
  for (const DirectionLine& line : direction_) {
    if (line.lowered && (first == nullptr || line.lowered_by < first->lowered_by)) first = &line;
  }
  if (first != nullptr) check_release(static_cast<size_t>(first - direction_.data()), first->lowered_by);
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

void DsubFixture::send_due_frames() {
  // What the tester did last is looked at again right before sending.
  drain_direction_lines();
  const Clock::time_point now = Clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  if (outgoing_.empty() || master_fd_ < 0 || !lines_released() || now < last_sent_ + options_.frame_gap ||
      now < released_by_ + kTurnaround) {
    return;
  }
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
