// D-SUB test fixture double.
//
// Plays the fixture at the far end of the RS-485 line for linekit_pins run
// with BOARD_ROOT: it lays out below a root folder the board's GPIO files
// (every pin already exported) and "/dev/ttyS1", a link to the slave side
// of a pty whose master side it keeps. It answers ready queries, follows
// each drive mask on the 16 sense lines (each good, stuck at 0, stuck at 1
// or inverted), records results and reports, and can ask for a recheck.
//
// Every value file the tester touches is a FIFO. RS485_RE and RS485_DE:
// every value the tester writes is seen in order, so each tester frame must
// come with both raised, and both must go back to 0 before the next frame.
// As on the half-duplex line, the transceiver needs time to turn: a frame
// less than 50 ms after both lines went to 1, or lines lowered less than
// 100 ms after a frame, is a protocol fault (real bytes would be lost).
// Each event is known only within the span between the double's last look
// that found nothing and the look that found it (while a line is down, the
// double looks at it every 10 ms); a fault is reported only when even the
// widest reading of those spans is too short, so a busy machine can hide a
// fault but never make one up. A frame is judged only
// once the lines have been read after its bytes, so that a double running
// late never blames the tester for changes it has not read yet. The
// double's own frames wait until the tester has both lines back at 0, as a
// real fixture's would have to: sent earlier, they would meet a deaf
// receiver.
// Sense lines: each read is answered ("0\n" or "1\n", in one write) once
// the double has acted on every frame that the tester finished sending
// before it, which a real fixture does within the tester's 150 ms; a busy
// machine thus delays a read instead of changing what it sees.
//
// The tester only looks at the first frame of each read, so the double
// keeps its own frames well apart (frame_gap).
#pragma once

#include <stdint.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dsub_frame.h"

enum class LineBehaviour { kGood, kStuckLow, kStuckHigh, kInverted };

// The level a sense line reads: driven lines are pulled to 0 and released
// lines rest at 1, unless the line is faulty.
int dsub_line_level(LineBehaviour behaviour, bool driven);
// The GPIO of connector line 0-15 as the fixture is wired to the board.
int dsub_fixture_sense_gpio(int line);
// "good", "stuck0", "stuck1", "inverted".
bool dsub_parse_line_behaviour(const std::string& text, LineBehaviour* out);

struct DsubFixtureOptions {
  DsubFixtureOptions() { lines.fill(LineBehaviour::kGood); }
  std::array<LineBehaviour, 16> lines;  // by connector line
  bool ready = true;                    // ready answer 0x55AA, else 0
  int rechecks_after_result = 0;        // recheck sent right after each of the first N results
  std::chrono::milliseconds frame_gap{250};
};

class DsubFixture {
 public:
  // Lays the files out; throws std::runtime_error when it cannot.
  DsubFixture(const std::string& root, const DsubFixtureOptions& options = DsubFixtureOptions());
  ~DsubFixture();
  DsubFixture(const DsubFixture&) = delete;
  DsubFixture& operator=(const DsubFixture&) = delete;

  // Optional: called on the fixture's thread with one line per event.
  void set_log(std::function<void(const std::string&)> log);
  void start();
  // Stops the thread; the port stays open.
  void stop();
  // Closes the master side: the tester's port hangs up.
  void hang_up();
  // Queues a recheck frame.
  void send_recheck();

  // Board path of the value file of a GPIO.
  static std::string value_path(int gpio);

  std::vector<dsub_frame> frames() const;   // every frame from the tester
  std::vector<uint16_t> results() const;    // cmd 4 data
  std::vector<uint16_t> reports() const;    // cmd 3 data
  int ready_queries() const;
  std::vector<std::string> violations() const;

  // Waits until `count` reports have arrived.
  bool wait_reports(size_t count, std::chrono::milliseconds timeout) const;
  // Waits until the tester has set RS485_RE and RS485_DE back to 0.
  bool wait_lines_released(std::chrono::milliseconds timeout) const;

 private:
  struct SenseLine {
    std::string fifo;
    int level = 1;
    std::thread server;
  };
  using Time = std::chrono::steady_clock::time_point;
  struct DirectionLine {
    int gpio;
    int fd = -1;
    char last = '0';
    int raises = 0;       // "1" written
    int releases = 0;     // "0" written
    int raises_used = 0;  // raises that tester frames came with
    int release_credit = 0;  // releases forgiven after a missing one was reported
    Time quiet_since{};       // the last read that found the FIFO empty began then
    Time raised_after{};      // the latest "1" was written after this
    bool lowered = false;     // a "0" followed the latest "1"
    Time lowered_by{};        // ... and had been written by this
  };
  // A tester frame whose lines have not been lowered yet.
  struct OpenTransmission {
    bool open = false;
    uint16_t cmd = 0;
    int raises[2] = {0, 0};  // the raise of each line it came with
    Time raised_after{};
  };

  void run();
  void close_master();
  void drain_direction_lines();
  void read_master(int master);
  void on_bytes(const uint8_t* data, size_t size, Time arrived_by);
  void on_frame(const dsub_frame& frame, Time arrived_by);
  void check_timing(const dsub_frame& frame, Time arrived_by);
  void check_release(size_t line, Time lowered_by);
  bool lines_released() const;
  void drive(uint16_t mask);
  void serve_line(int line);
  void queue_frame(uint16_t cmd, uint16_t data);
  void send_due_frames();
  void violation(const std::string& text);
  void log(const std::string& text);
  void wake();

  std::string root_;
  DsubFixtureOptions options_;
  int master_fd_ = -1;
  int slave_fd_ = -1;  // held so that a tester that closes its port does not hang the master up
  int wake_fd_ = -1;
  std::array<DirectionLine, 2> direction_{};
  Time released_by_{};  // both lines were at 0 by then
  OpenTransmission open_;
  std::array<SenseLine, 16> sense_;
  std::vector<uint8_t> pending_in_;
  std::vector<Time> pending_arrived_by_;  // per byte of pending_in_
  std::chrono::steady_clock::time_point last_sent_{};
  int rechecks_left_ = 0;
  std::thread thread_;
  bool stopping_ = false;
  bool hang_up_requested_ = false;
  std::function<void(const std::string&)> log_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<dsub_frame> outgoing_;
  std::vector<dsub_frame> frames_;
  std::vector<uint16_t> results_;
  std::vector<uint16_t> reports_;
  int ready_queries_ = 0;
  std::vector<std::string> violations_;
};
