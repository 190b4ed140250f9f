// Plays one or more lamps against a real station, speaking only the wire
// protocol: ImLamp announces by multicast from each lamp's link-local
// address, a TCP connection to port 50000 from that address once the station
// answers, the bind record, pings every second, and answers to firmware
// frames. Every event and every received frame is one line on the output;
// commands arrive as lines (see README.md). One thread, one poll loop.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim_frames.h"

namespace lampsim {

enum class FirmwareMode { Normal, Fail, NotRequired, Ignore };

struct Lamp {
  enum class Phase { Idle, Held, Connecting, Binding, Bound };

  LampConfig config;
  in6_addr address{};
  Phase phase = Phase::Idle;
  int tcp = -1;
  bool reading = true;
  bool silent = false;
  FirmwareMode firmware_mode = FirmwareMode::Normal;
  FirmwareImage image;
  std::string station;
  std::vector<uint8_t> inbox;
  std::chrono::steady_clock::time_point next_ping{};
  std::chrono::steady_clock::time_point next_announce{};
};

class Simulator {
 public:
  Simulator(std::string interface_name, std::vector<LampConfig> lamps, FILE* out,
            bool log_pings = true);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Resolves the interface and the lamps' addresses and opens the discovery
  // socket. False with a reason.
  bool open(std::string& error);
  // Runs until "quit", SIGINT or SIGTERM. Commands come from `command_fd`;
  // end of input stops reading commands, not the simulator.
  void run(int command_fd);

  // Called on the simulator's thread with every whole frame a lamp receives,
  // before it is logged or answered (for timing by a harness in-process).
  // Set before run().
  using FrameObserver = std::function<void(const Lamp&, const FrameHeader&, const uint8_t* payload)>;
  void set_frame_observer(FrameObserver observer) { frame_observer = std::move(observer); }

 private:
  void say(const std::string& who, const std::string& text);
  void command(const std::string& line);
  bool lamp_command(Lamp& lamp, const std::vector<std::string>& words);

  void announce(Lamp& lamp, const LampFields& fields, const char* what);
  void receive_discovery();
  void connect(Lamp& lamp);
  void connected(Lamp& lamp);
  void receive_tcp(Lamp& lamp);
  void handle_frame(Lamp& lamp, const FrameHeader& header, const uint8_t* payload);
  void reply(Lamp& lamp, uint32_t type, uint32_t arg);
  bool send_bytes(Lamp& lamp, const std::vector<uint8_t>& bytes);
  void close_tcp(Lamp& lamp, const std::string& reason, Lamp::Phase next = Lamp::Phase::Idle);
  void timers();

  std::string interface_name;
  unsigned interface_index = 0;
  std::vector<Lamp> lamps;
  FILE* out;
  bool log_pings;
  FrameObserver frame_observer;
  int udp = -1;
  bool quit = false;
};

}  // namespace lampsim
