// The pieces of a beacond scenario. The test process runs in private
// namespaces of its own (isolated_main): its network namespace is the
// station's, where the statehub stand-in and beacond run. The lamps run in a
// second network namespace, held by a child process; a veth pair joins the
// two, each end named "eth0". Nothing touches the machine's own network.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

// Polls `done` every 20 ms until it holds or the time is up.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within);

// The lamp namespace and the link to it. The station's end has fe80::1, the
// lamp end fe80::11 to fe80::14.
class LampNetwork {
 public:
  LampNetwork();
  ~LampNetwork();
  LampNetwork(const LampNetwork&) = delete;
  LampNetwork& operator=(const LampNetwork&) = delete;

  // Empty when the set-up worked, else what failed.
  const std::string& error() const { return error_; }
  // The command prefix that runs a program in the lamp namespace.
  std::vector<std::string> enter() const;

 private:
  std::unique_ptr<ChildProcess> holder_;
  std::string error_;
};

// "NAME:id=N,mac=TEXT,lla=ADDR" plus further lampsim keys ("type=2").
std::string lamp_spec(const std::string& name, unsigned lamp_id, const std::string& mac,
                      const std::string& lla, const std::string& more = "");

// lampsim in the lamp namespace, commanded through a FIFO; its output lines
// ("A frame type=28 ...") are collected.
class LampSim {
 public:
  LampSim(const LampNetwork& network, const std::vector<std::string>& lamps,
          bool log_pings = false);
  ~LampSim();

  void command(const std::string& line) const;
  std::vector<std::string> lines() const;
  // Lines that begin with `prefix`, in order.
  std::vector<std::string> lines_from(const std::string& prefix) const;
  size_t count(const std::string& line) const;
  // Waits until `line` appeared `times` times.
  bool wait_for(const std::string& line, std::chrono::milliseconds within, size_t times = 1) const;
  // How many lamps have said they are ready (their sockets are open).
  size_t ready() const;

 private:
  std::string fifo_;
  std::unique_ptr<ChildProcess> process_;
};

// beacond -f with its log lines (standard error) collected. With
// `shortened_waits` ("listen_retry=100", see timing_overrides.h) the test
// build's beacond_timed runs instead, with those waits shortened.
class Beacond {
 public:
  explicit Beacond(const std::vector<std::string>& options = {},
                   const std::vector<std::string>& env = {},
                   const std::string& shortened_waits = "");

  ChildProcess& process() { return *process_; }
  // Log texts without the "beacond[pid]: " prefix, in order.
  std::vector<std::string> texts() const;
  // Texts that begin with `prefix`, in order.
  std::vector<std::string> texts_from(const std::string& prefix) const;
  size_t count(const std::string& text) const;
  bool wait_for(const std::string& text, std::chrono::milliseconds within, size_t times = 1) const;
  // Everything on standard error, for failure messages.
  std::string err() const { return process_->err(); }

 private:
  std::unique_ptr<ChildProcess> process_;
};
