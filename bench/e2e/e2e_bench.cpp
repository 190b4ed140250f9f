// End-to-end harness: input state into the statehub stand-in -> arbiterd ->
// stand-in -> beacond -> frame 28 read by a simulated lamp, each hop timed,
// next to floors written in C++ and run in the same run; then the daemons'
// idle cost with 0, 1, 16 and 128 lamps bound and a firmware transfer
// against its floor. Prints table rows on standard output (bench_table.h).
//
// Every time stamp is taken in this process on one clock: t0 just before the
// stand-in (in-process) sends the input set, t1 when SetLuminousStates
// reaches the stand-in, t2 when the simulated lamp (a thread of this process
// in the lamp namespace) has read the whole frame. The arbiterd hop is t1 -
// t0, the beacond hop t2 - t1; both include the stand-in's own part, as the
// floors' hops do.
//
// Runs in private network and mount namespaces of its own (root needed):
// the station's namespace holds the stand-in on "0.0.0.0:50051" and the
// daemons, the lamp namespace the simulated lamps, a veth pair joins them,
// and a /dev/log listener plays the syslog daemon.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_installation.h"
#include "bench_table.h"
#include "beacond/station_test_bed.h"
#include "qx7/v1/qx7.grpc.pb.h"
#include "simulator.h"
#include "statehub_standin.h"
#include "support/child_process.h"
#include "support/isolation.h"
#include "support/syslog_capture.h"
#include "wire_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void say(const std::string& text) {
  std::fprintf(stderr, "e2e: %s\n", text.c_str());
  std::fflush(stderr);
}

// The daemons and floor programs this run started. They do not share its
// end on their own (the daemons are reparented here only after they fork),
// so a failed or interrupted run stops them before it exits.
constexpr size_t kMaxChildren = 16;
std::atomic<pid_t> g_children[kMaxChildren];

void remember_child(pid_t pid) {
  for (auto& slot : g_children) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) return;
  }
}

void forget_child(pid_t pid) {
  for (auto& slot : g_children) {
    pid_t same = pid;
    if (slot.compare_exchange_strong(same, 0)) return;
  }
}

void stop_children() {
  for (auto& slot : g_children) {
    const pid_t pid = slot.exchange(0);
    if (pid > 0) kill(pid, SIGTERM);
  }
}

extern "C" void on_stop_signal(int signal_number) {
  stop_children();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

[[noreturn]] void fail(const std::string& text) {
  say("FAILED: " + text);
  stop_children();
  std::exit(1);
}

struct Options {
  unsigned changes = 10000;
  unsigned warmup = 300;
  std::vector<unsigned> rules = {10, 1000};
  int idle_seconds = 30;
  std::vector<unsigned> idle_lamps = {0, 1, 16, 128};
  size_t firmware_bytes = 1 << 20;
  unsigned gap_us = 1000;  // between changes: gap_us to 3 x gap_us
  // Lamps of the installation whose every input set publishes them all.
  unsigned publish_lamps = 1000;
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value for " + arg);
      return argv[++i];
    };
    auto list = [&]() {
      std::vector<unsigned> out;
      std::stringstream words(value());
      for (std::string w; std::getline(words, w, ',');) {
        if (!w.empty()) out.push_back(static_cast<unsigned>(std::stoul(w)));
      }
      return out;
    };
    if (arg == "--changes") o.changes = static_cast<unsigned>(std::stoul(value()));
    else if (arg == "--warmup") o.warmup = static_cast<unsigned>(std::stoul(value()));
    else if (arg == "--rules") o.rules = list();
    else if (arg == "--idle-seconds") o.idle_seconds = std::stoi(value());
    else if (arg == "--idle-lamps") o.idle_lamps = list();
    else if (arg == "--firmware-bytes") o.firmware_bytes = std::stoul(value());
    else if (arg == "--gap-us") o.gap_us = static_cast<unsigned>(std::stoul(value()));
    else if (arg == "--publish-lamps") o.publish_lamps = static_cast<unsigned>(std::stoul(value()));
    else fail("unknown option " + arg +
              " (--changes N --warmup N --rules A,B --idle-seconds S --idle-lamps A,B --firmware-bytes N --gap-us N"
              " --publish-lamps N)");
  }
  if (o.rules.empty()) fail("--rules needs at least one count");
  return o;
}

// Latencies in nanoseconds.
class Series {
 public:
  void add(int64_t v) { values_.push_back(v); }
  size_t size() const { return values_.size(); }
  double percentile(double p) {
    if (values_.empty()) return 0;
    std::sort(values_.begin(), values_.end());
    const size_t index = static_cast<size_t>(p / 100.0 * static_cast<double>(values_.size() - 1) + 0.5);
    return static_cast<double>(values_[std::min(index, values_.size() - 1)]);
  }

 private:
  std::vector<int64_t> values_;
};

struct Hops {
  Series first;   // t1 - t0: input in to SetLuminousStates at the stand-in
  Series second;  // t2 - t1: SetLuminousStates at the stand-in to frame 28 read
  Series whole;   // t2 - t0
  unsigned lost = 0;
  // Per counted change, of the programs that make the first and the second
  // hop: CPU time and context switches (each a wake-up of a thread).
  double cpu_ns[2] = {0, 0};
  double switches[2] = {0, 0};
};

// CPU time (clock ticks), voluntary and involuntary context switches of
// every thread, thread count and resident memory of a process.
struct ProcessSample {
  unsigned long long ticks = 0;
  unsigned long long switches = 0;
  unsigned threads = 0;
  unsigned long rss_kib = 0;
};

// What the stand-in and the lamps report, for the change in flight.
class Probe {
 public:
  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    call_ns_ = 0;
    frame_ns_ = 0;
  }
  void on_call() {
    const int64_t t = now_ns();
    std::lock_guard<std::mutex> lock(mutex_);
    if (call_ns_ == 0) call_ns_ = t;
  }
  void on_frame() {
    const int64_t t = now_ns();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (frame_ns_ != 0) return;
      frame_ns_ = t;
    }
    changed_.notify_all();
  }
  // The frame's and the call's time stamps, or nothing when no frame came.
  std::optional<std::pair<int64_t, int64_t>> wait(std::chrono::milliseconds within) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, within, [&] { return frame_ns_ != 0; })) return std::nullopt;
    return std::make_pair(call_ns_, frame_ns_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t call_ns_ = 0;
  int64_t frame_ns_ = 0;
};

// Which lamps have been pinged by the station (are bound) and when the
// firmware frames arrived.
class LampEvents {
 public:
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    pinged_.clear();
    firmware_.clear();
  }
  void on_frame(const std::string& lamp, uint32_t type) {
    const int64_t t = now_ns();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (type == kFramePing) pinged_.insert(lamp);
      if (type == kFrameRequiredUpdate || type == kFrameFirmwareEnd) firmware_[type] = t;
      if (type == kFrameFirmwareChunk) ++chunks_;
    }
    changed_.notify_all();
  }
  bool wait_bound(size_t lamps, std::chrono::seconds within) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, within, [&] { return pinged_.size() >= lamps; });
  }
  // The end frame's time; nothing when no chunk came for `stalled`.
  std::optional<int64_t> wait_firmware_end(std::chrono::seconds stalled) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      const unsigned seen = chunks_;
      if (changed_.wait_for(lock, stalled,
                            [&] { return firmware_.count(kFrameFirmwareEnd) > 0 || chunks_ != seen; })) {
        if (firmware_.count(kFrameFirmwareEnd) > 0) return firmware_[kFrameFirmwareEnd];
        continue;
      }
      return std::nullopt;
    }
  }
  unsigned chunks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return chunks_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> pinged_;
  std::map<uint32_t, int64_t> firmware_;
  unsigned chunks_ = 0;
};

constexpr const char* kProbeName = "probe";
constexpr const char* kProbeMac = "02:00:00:00:01:01";

// The lamp namespace's descriptor, from the command that enters it.
int lamp_namespace_fd(const LampNetwork& network) {
  const std::vector<std::string> enter = network.enter();  // nsenter -t PID -n
  const std::string path = "/proc/" + enter.at(2) + "/ns/net";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open " + path);
  return fd;
}

// Lamp i (from 0) of the idle sets; lamp 0 is the probe.
lampsim::LampConfig lamp_config(unsigned i, const std::string& firmware_version = "1.4.1") {
  lampsim::LampConfig c;
  char mac[32];
  std::snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", 1 + i / 256, (i + 1) % 256);
  c.name = i == 0 ? kProbeName : "l" + std::to_string(i);
  c.mac = i == 0 ? kProbeMac : mac;
  c.lamp_id = bench::kProbeLamp + i;
  c.lla = "fe80::1:" + std::to_string(i + 1);
  c.version = firmware_version;
  c.announce_ms = 500;
  return c;
}

// The simulated lamps: lampsim's simulator on a thread of this process that
// lives in the lamp namespace.
class LampHost {
 public:
  LampHost(int namespace_fd, std::vector<lampsim::LampConfig> lamps,
           lampsim::Simulator::FrameObserver observer) {
    if (pipe2(commands_, O_CLOEXEC) != 0) fail("pipe");
    thread_ = std::thread([this, namespace_fd, lamps = std::move(lamps), observer = std::move(observer)] {
      if (setns(namespace_fd, CLONE_NEWNET) != 0) fail("setns into the lamp namespace");
      FILE* out = std::fopen("/dev/null", "w");
      lampsim::Simulator simulator("eth0", lamps, out, false);
      simulator.set_frame_observer(observer);
      std::string error;
      if (!simulator.open(error)) fail("lamp simulator: " + error);
      simulator.run(commands_[0]);
      std::fclose(out);
    });
  }
  ~LampHost() {
    const char quit[] = "quit\n";
    if (write(commands_[1], quit, sizeof quit - 1) < 0) say("cannot stop the lamps");
    thread_.join();
    close(commands_[0]);
    close(commands_[1]);
  }

 private:
  int commands_[2] = {-1, -1};
  std::thread thread_;
};

// The floor's lamp: a plain TCP reader in the lamp namespace that connects
// to the relay on the station's port 50000 and reads its frames.
class FrameReader {
 public:
  FrameReader(int namespace_fd, Probe& probe) {
    thread_ = std::thread([this, namespace_fd, &probe] {
      if (setns(namespace_fd, CLONE_NEWNET) != 0) fail("setns into the lamp namespace");
      sockaddr_in6 station{};
      station.sin6_family = AF_INET6;
      station.sin6_port = htons(kStationPort);
      inet_pton(AF_INET6, "fe80::1", &station.sin6_addr);
      station.sin6_scope_id = if_nametoindex("eth0");
      const auto give_up = Clock::now() + 20s;
      while (!stopping_.load()) {
        fd_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&station), sizeof station) == 0) break;
        close(fd_);
        fd_ = -1;
        if (Clock::now() > give_up) fail("the relay did not accept");
        std::this_thread::sleep_for(20ms);
      }
      connected_.store(true);
      std::vector<uint8_t> inbox;
      uint8_t buffer[4096];
      while (!stopping_.load()) {
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        inbox.insert(inbox.end(), buffer, buffer + n);
        while (inbox.size() >= kFrameHeaderSize) {
          const FrameHeader header = FrameHeader::decode(inbox.data());
          const size_t total = kFrameHeaderSize + header.payload_size;
          if (inbox.size() < total) break;
          if (header.type == kFrameSimpleLuminous) probe.on_frame();
          inbox.erase(inbox.begin(), inbox.begin() + static_cast<long>(total));
        }
      }
    });
  }
  ~FrameReader() {
    stopping_.store(true);
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool wait_connected(std::chrono::seconds within) {
    const auto until = Clock::now() + within;
    while (!connected_.load()) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

 private:
  std::atomic<bool> stopping_{false};
  std::atomic<bool> connected_{false};
  std::atomic<int> fd_{-1};
  std::thread thread_;
};

// A daemon started as on the board: it forks into the background and
// writes its PID file; this process (a subreaper) becomes its parent.
class Daemon {
 public:
  Daemon(const std::string& program, const std::string& name, const std::vector<std::string>& env = {}) {
    const std::string pid_file = "/tmp/" + name + ".pid";
    unlink(pid_file.c_str());
    SpawnOptions options;
    options.env = env;
    ChildProcess launcher({program, "-p", pid_file}, options);
    if (launcher.wait_exit(10s) != std::optional<int>(0)) fail(name + " did not start: " + launcher.err());
    // The file may exist before its number is written.
    if (!eventually([&] { return static_cast<bool>(std::ifstream(pid_file) >> pid_); }, 10s)) {
      fail(name + " wrote no PID file");
    }
    name_ = name;
    remember_child(pid_);
  }
  ~Daemon() {
    forget_child(pid_);
    kill(pid_, SIGTERM);
    if (wait_pid_exit(pid_, 15s) != std::optional<int>(0)) say(name_ + " did not stop cleanly");
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// A program in the foreground, stopped with SIGTERM.
class Program {
 public:
  explicit Program(const std::vector<std::string>& argv) : process_(argv) { remember_child(process_.pid()); }
  pid_t pid() const { return process_.pid(); }
  ~Program() {
    forget_child(process_.pid());
    process_.signal(SIGTERM);
    process_.wait_exit(10s);
  }

 private:
  ChildProcess process_;
};

statehub::Installation installation(unsigned rules, uint32_t probe_state) {
  statehub::Installation inst;
  *inst.mutable_rules() = bench::rule_map(rules);
  *inst.mutable_current_states() = bench::lamp_states(rules, probe_state);
  *inst.mutable_patterns() = bench::patterns();
  return inst;
}

// Every lamp of it is published at every input set.
statehub::Installation publish_installation(unsigned lamps, uint32_t probe_state) {
  statehub::Installation inst;
  *inst.mutable_rules() = bench::off_rule_map(lamps);
  *inst.mutable_current_states() = bench::off_lamp_states(lamps, probe_state);
  *inst.mutable_patterns() = bench::patterns();
  return inst;
}

qx7::Notification input_notification(bool on) {
  qx7::Notification n;
  n.set_topic(qx7::NOTIFY_INPUT_STATE);
  *n.mutable_input_state_list() = bench::inputs(on);
  return n;
}

unsigned long long status_number(const std::string& path, const std::string& field) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
  }
  return 0;
}

ProcessSample sample(pid_t pid) {
  ProcessSample s;
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream stat(base + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  if (text.rfind(')') == std::string::npos) fail("cannot read " + base + "/stat");
  // Fields after the command name, which is in parentheses: utime is the
  // 12th and stime the 13th of them.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  if (fields.size() > 12) s.ticks = std::stoull(fields[11]) + std::stoull(fields[12]);
  for (pid_t task : task_ids(pid)) {
    const std::string status = base + "/task/" + std::to_string(task) + "/status";
    s.switches += status_number(status, "voluntary_ctxt_switches") + status_number(status, "nonvoluntary_ctxt_switches");
    ++s.threads;
  }
  s.rss_kib = static_cast<unsigned long>(status_number(base + "/status", "VmRSS"));
  return s;
}

// Context switches of each thread of a process, by thread id, with names.
std::map<pid_t, std::pair<std::string, unsigned long long>> thread_switches(pid_t pid) {
  std::map<pid_t, std::pair<std::string, unsigned long long>> out;
  const std::string base = "/proc/" + std::to_string(pid) + "/task/";
  for (pid_t task : task_ids(pid)) {
    const std::string status = base + std::to_string(task) + "/status";
    std::string name;
    std::ifstream(base + std::to_string(task) + "/comm") >> name;
    out[task] = {name, status_number(status, "voluntary_ctxt_switches") +
                           status_number(status, "nonvoluntary_ctxt_switches")};
  }
  return out;
}

// Where a program's context switches went, per thread, on standard error.
void show_thread_switches(pid_t pid, const std::map<pid_t, std::pair<std::string, unsigned long long>>& before,
                          unsigned changes) {
  std::string line;
  for (const auto& [task, now] : thread_switches(pid)) {
    auto it = before.find(task);
    const double per = static_cast<double>(now.second - (it == before.end() ? 0 : it->second.second)) / changes;
    if (per >= 0.05) line += " " + now.first + "=" + bench::number(per, 2);
  }
  say("pid " + std::to_string(pid) + " switches per change by thread:" + line);
}

// Sends input sets that flip the probe lamp and times each one; the first
// `warmup` are not counted. `first` and `second` make the two hops. A change
// is lost when no SetLuminousStates call or no frame came, or when statehub
// does not hold the probe lamp in its new state once the frame is there.
Hops run_changes(statehub::StandIn& hub, Probe& probe, const Options& options, bool& on, pid_t first,
                 pid_t second) {
  const unsigned warmup = options.warmup;
  const unsigned changes = options.changes;
  Hops hops;
  ProcessSample before[2];
  std::map<pid_t, std::pair<std::string, unsigned long long>> threads_before[2];
  std::mt19937 random(7);
  std::uniform_int_distribution<unsigned> gap_us(options.gap_us, 3 * options.gap_us);
  const qx7::Notification flips[2] = {input_notification(false), input_notification(true)};
  for (unsigned i = 0; i < warmup + changes; ++i) {
    if (i == warmup) {
      before[0] = sample(first);
      before[1] = sample(second);
      threads_before[0] = thread_switches(first);
      threads_before[1] = thread_switches(second);
    }
    on = !on;
    probe.reset();
    const int64_t t0 = now_ns();
    hub.push(flips[on]);
    std::optional<std::pair<int64_t, int64_t>> got = probe.wait(2s);
    const bool applied = hub.luminous_state(bench::kProbeLamp) == (on ? bench::kProbeOn : bench::kProbeOff);
    if (i >= warmup) {
      if (!got || got->first == 0 || !applied) {
        ++hops.lost;
      } else {
        hops.first.add(got->first - t0);
        hops.second.add(got->second - got->first);
        hops.whole.add(got->second - t0);
      }
    }
    if (!got || !applied) std::this_thread::sleep_for(100ms);  // let a late frame pass
    // Input changes come apart, not back to back: what a change sets off
    // after the frame (statehub's echo of the states) settles first.
    std::this_thread::sleep_for(std::chrono::microseconds(gap_us(random)));
  }
  const double tick_ns = 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
  const pid_t pids[2] = {first, second};
  for (int k = 0; k < 2; ++k) {
    show_thread_switches(pids[k], threads_before[k], changes);
    const ProcessSample after = sample(pids[k]);
    hops.cpu_ns[k] = static_cast<double>(after.ticks - before[k].ticks) * tick_ns / changes;
    hops.switches[k] = static_cast<double>(after.switches - before[k].switches) / changes;
  }
  return hops;
}

std::string p50_p99(Series& s) {
  return bench::millis(s.percentile(50)) + " / " + bench::millis(s.percentile(99));
}

std::string ratios(Series& s, Series& floor) {
  return bench::ratio(s.percentile(50), floor.percentile(50)) + " / " +
         bench::ratio(s.percentile(99), floor.percentile(99));
}

bool within(Series& s, Series& floor, double factor) {
  return s.percentile(50) <= factor * floor.percentile(50) && s.percentile(99) <= factor * floor.percentile(99);
}

void idle_rows(const Daemon& beacond, const Daemon& arbiterd, unsigned lamps, int seconds) {
  const ProcessSample b0 = sample(beacond.pid()), a0 = sample(arbiterd.pid());
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const ProcessSample b1 = sample(beacond.pid()), a1 = sample(arbiterd.pid());
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  auto row = [&](const char* name, const ProcessSample& s0, const ProcessSample& s1) {
    const double cpu = static_cast<double>(s1.ticks - s0.ticks) / tick / seconds * 100.0;
    const double wakeups = static_cast<double>(s1.switches - s0.switches) / seconds;
    bench::print_row(std::string(name) + " idle, " + std::to_string(lamps) + " lamps bound, " +
                         std::to_string(seconds) + " s",
                     bench::number(cpu, 2) + " % CPU, " + bench::number(s1.rss_kib / 1024.0, 1) + " MB, " +
                         std::to_string(s1.threads) + " threads, " + bench::number(wakeups, 1) + " wake-ups/s");
  };
  row("beacond", b0, b1);
  row("arbiterd", a0, a1);
}

// One statehub round trip as a firmware chunk makes it: SetLampUpdateState
// in, NOTIFY_LAMP_UPDATE_STATE back on a stream. Median of `rounds`.
double statehub_round_trip(unsigned rounds) {
  auto channel = grpc::CreateChannel("127.0.0.1:50051", grpc::InsecureChannelCredentials());
  auto notifier = qx7::EventNotifier::NewStub(channel);
  auto setter = qx7::SetStateService::NewStub(channel);
  grpc::ClientContext stream_context;
  qx7::SubscribeTopic topics;
  topics.add_topics(qx7::NOTIFY_LAMP_UPDATE_STATE);
  auto reader = notifier->Subscribe(&stream_context, topics);
  Series times;
  qx7::Notification n;
  for (unsigned i = 0; i < rounds + 20; ++i) {
    qx7::SetStateRequest request;
    request.mutable_lamp_update_state()->set_detect_id(999);
    request.mutable_lamp_update_state()->set_state(4);
    request.mutable_lamp_update_state()->set_progress(i % 100);
    grpc::ClientContext context;
    qx7::CommonReply reply;
    const int64_t t0 = now_ns();
    if (!setter->SetLampUpdateState(&context, request, &reply).ok() || !reader->Read(&n)) {
      fail("statehub round trip");
    }
    if (i >= 20) times.add(now_ns() - t0);
  }
  stream_context.TryCancel();
  reader->Finish();
  return times.percentile(50);
}

std::optional<uint32_t> registered_detect_id(statehub::StandIn& hub, const std::string& mac) {
  std::optional<uint32_t> id;
  for (const qx7::SetStateRequest& r : hub.set_state_requests("SetExistLamps")) {
    if (r.lamp_info().mac() == mac) id = r.lamp_info().detect_id();
  }
  return id;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write " + path);
}

void make_board_root(const std::string& root, size_t firmware_bytes) {
  for (const char* dir : {"", "/etc", "/etc/lamp_firmware", "/etc/beacond"}) {
    mkdir((root + dir).c_str(), 0755);
  }
  std::string image(firmware_bytes, '\0');
  std::mt19937 random(11);
  for (char& c : image) c = static_cast<char>(random());
  write_file(root + "/etc/lamp_firmware/firmware.bin", image);
  write_file(root + "/etc/beacond/firmware_pass_phrase", "bench pass phrase\n");
  chmod((root + "/etc/beacond/firmware_pass_phrase").c_str(), 0600);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  enter_test_namespaces();
  signal(SIGPIPE, SIG_IGN);
  for (int stop_signal : {SIGINT, SIGTERM, SIGHUP}) signal(stop_signal, on_stop_signal);
  SyslogCapture syslog;
  LampNetwork network;
  if (!network.error().empty()) fail(network.error());
  // Addresses for every lamp the idle runs bind.
  unsigned most_lamps = 1;
  for (unsigned n : options.idle_lamps) most_lamps = std::max(most_lamps, n);
  {
    std::string script = "for i in $(seq 1 " + std::to_string(most_lamps) +
                         "); do ip -6 addr add fe80::1:$i/64 dev eth0 nodad; done";
    std::vector<std::string> argv = network.enter();
    argv.insert(argv.end(), {"/bin/sh", "-ec", script});
    ChildProcess add(argv);
    if (add.wait_exit(60s) != std::optional<int>(0)) fail("adding lamp addresses: " + add.err());
  }
  const int lamp_ns = lamp_namespace_fd(network);
  const std::string board_root = "/tmp/board";
  make_board_root(board_root, options.firmware_bytes);

  Probe probe;
  LampEvents events;
  statehub::StandIn hub(installation(options.rules.front(), bench::kProbeOff));
  hub.set_call_observer([&probe](const std::string& rpc) {
    if (rpc == "SetLuminousStates") probe.on_call();
  });
  if (!hub.start("0.0.0.0:50051")) fail("the stand-in cannot listen");
  auto observer = [&](const lampsim::Lamp& lamp, const FrameHeader& header, const uint8_t*) {
    events.on_frame(lamp.config.name, header.type);
    if (lamp.config.name == kProbeName && header.type == kFrameSimpleLuminous) probe.on_frame();
  };
  auto lamps = [&](unsigned count, const std::string& version = "1.4.1") {
    std::vector<lampsim::LampConfig> set;
    for (unsigned i = 0; i < count; ++i) set.push_back(lamp_config(i, version));
    return set;
  };

  std::map<unsigned, Hops> daemon_hops;
  std::map<unsigned, Hops> floor_hops;
  Hops publish_hops;
  Hops publish_floor;
  bool on = false;
  {
    say("starting the daemons");
    Daemon arbiterd(ARBITERD_PROGRAM, "arbiterd");
    Daemon beacond(BEACOND_PROGRAM, "beacond", {"BOARD_ROOT=" + board_root});
    if (!hub.wait_for_subscribers(4, 20s)) fail("the daemons did not subscribe");
    say("arbiterd " + std::to_string(arbiterd.pid()) + ", beacond " + std::to_string(beacond.pid()));

    std::vector<unsigned> idle_lamps = options.idle_lamps;
    if (options.idle_seconds > 0 && std::count(idle_lamps.begin(), idle_lamps.end(), 0u)) {
      say("idle, no lamp");
      std::this_thread::sleep_for(2s);
      idle_rows(beacond, arbiterd, 0, options.idle_seconds);
    }

    {
      events.clear();
      LampHost host(lamp_ns, lamps(1), observer);
      if (!events.wait_bound(1, 30s)) fail("the probe lamp was not bound");
      for (unsigned rules : options.rules) {
        say("daemons, " + std::to_string(rules) + " rules");
        hub.update_installation(installation(rules, on ? bench::kProbeOn : bench::kProbeOff));
        std::this_thread::sleep_for(500ms);
        daemon_hops[rules] =
            run_changes(hub, probe, options, on, arbiterd.pid(), beacond.pid());
      }
      if (options.publish_lamps > 0) {
        say("daemons, " + std::to_string(options.publish_lamps) + " lamps published at every change");
        hub.update_installation(
            publish_installation(options.publish_lamps, on ? bench::kProbeOn : bench::kProbeOff));
        hub.clear_calls();  // each call's record holds every lamp
        std::this_thread::sleep_for(500ms);
        publish_hops = run_changes(hub, probe, options, on, arbiterd.pid(), beacond.pid());
        hub.clear_calls();
      }
    }

    if (options.idle_seconds > 0) {
      for (unsigned n : idle_lamps) {
        if (n == 0) continue;
        say("idle, " + std::to_string(n) + " lamps");
        events.clear();
        LampHost host(lamp_ns, lamps(n), observer);
        if (!events.wait_bound(n, 120s)) fail(std::to_string(n) + " lamps were not bound");
        std::this_thread::sleep_for(6s);  // the watch task has reaped the last run's lamps
        idle_rows(beacond, arbiterd, n, options.idle_seconds);
      }
    }

    if (options.firmware_bytes > 0) {
      say("firmware transfer");
      events.clear();
      // Only this lamp's registration may name its detect id: its first
      // ping can come before it, and earlier runs registered the same MAC.
      hub.clear_calls();
      LampHost host(lamp_ns, lamps(1, "1.0.0"), observer);
      if (!events.wait_bound(1, 30s)) fail("the firmware lamp was not bound");
      std::optional<uint32_t> detect_id;
      eventually([&] { return (detect_id = registered_detect_id(hub, kProbeMac)).has_value(); }, 10s);
      if (!detect_id) fail("no detect id for the firmware lamp");
      hub.clear_calls();
      qx7::Notification request;
      request.set_topic(qx7::CONTROL_LAMP);
      request.set_sub_type(qx7::UPDATE_LAMP_FIRMWARE);
      request.mutable_lamp_specifier()->set_id(*detect_id);
      const int64_t t0 = now_ns();
      hub.push(request);
      std::optional<int64_t> end = events.wait_firmware_end(30s);
      if (!end) fail("the firmware transfer stalled after " + std::to_string(events.chunks()) + " chunks");
      const double took = static_cast<double>(*end - t0);
      const unsigned reports = static_cast<unsigned>(options.firmware_bytes / 4096 + 1);
      const double round_trip = statehub_round_trip(200);
      const double floor = reports * round_trip;
      bench::print_row("firmware transfer, " + bench::number(options.firmware_bytes / 1048576.0, 2) + " MiB, " +
                           std::to_string(events.chunks()) + " chunks",
                       bench::number(took / 1e9, 2) + " s", bench::number(floor / 1e9, 3) + " s (" +
                           std::to_string(reports) + " x " + bench::millis(round_trip) + " statehub round trip)",
                       bench::ratio(took, floor), "-");
    }
  }

  {
    // The same installation as the daemons had for each run, so that
    // statehub's own part (its echo of every lamp state) is the same.
    Program relay({FLOOR_RELAY_PROGRAM});
    FrameReader reader(lamp_ns, probe);
    if (!reader.wait_connected(20s)) fail("the floor's lamp did not connect");
    auto client = std::make_unique<Program>(std::vector<std::string>{FLOOR_CLIENT_PROGRAM});
    if (!hub.wait_for_subscribers(2, 20s)) fail("the floors did not subscribe");
    for (unsigned rules : options.rules) {
      say("floors, " + std::to_string(rules) + " rules");
      hub.update_installation(installation(rules, on ? bench::kProbeOn : bench::kProbeOff));
      std::this_thread::sleep_for(500ms);
      floor_hops[rules] = run_changes(hub, probe, options, on, client->pid(), relay.pid());
    }
    if (options.publish_lamps > 0) {
      say("floors, " + std::to_string(options.publish_lamps) + " lamps published at every change");
      client.reset();
      if (!eventually([&] { return hub.subscriber_count() == 1; }, 20s)) fail("the floor client did not go");
      client = std::make_unique<Program>(
          std::vector<std::string>{FLOOR_CLIENT_PROGRAM, std::to_string(options.publish_lamps)});
      if (!hub.wait_for_subscribers(2, 20s)) fail("the floor client did not subscribe");
      hub.update_installation(publish_installation(options.publish_lamps, on ? bench::kProbeOn : bench::kProbeOff));
      hub.clear_calls();
      std::this_thread::sleep_for(500ms);
      publish_floor = run_changes(hub, probe, options, on, client->pid(), relay.pid());
      hub.clear_calls();
    }
  }

  // Rows: the end-to-end road, then each hop against its floor.
  const unsigned few = options.rules.front();
  Hops& base = daemon_hops[few];
  for (auto& [rules, hops] : daemon_hops) {
    Hops& floor = floor_hops[rules];
    const std::string tag = ", " + std::to_string(rules) + " rules";
    std::string goal;
    if (rules != few) {
      const double r50 = hops.first.percentile(50) / base.first.percentile(50);
      const double r99 = hops.first.percentile(99) / base.first.percentile(99);
      goal = "arbiterd hop within x1.2 of " + std::to_string(few) + " rules: x" + bench::number(r50, 2) + " / x" +
             bench::number(r99, 2) + (r50 <= 1.2 ? " met" : " NOT met");
    }
    bench::print_row("input -> frame 28 at the lamp, p50 / p99" + tag + " (" + std::to_string(hops.whole.size()) +
                         " changes, " + std::to_string(hops.lost) + " lost; floor " +
                         std::to_string(floor.lost) + " lost)",
                     p50_p99(hops.whole), p50_p99(floor.whole), ratios(hops.whole, floor.whole), goal);
    bench::print_row("arbiterd hop: input -> SetLuminousStates, p50 / p99" + tag, p50_p99(hops.first),
                     p50_p99(floor.first), ratios(hops.first, floor.first),
                     std::string("x1.5 of floor: ") + (within(hops.first, floor.first, 1.5) ? "met" : "NOT met"));
    bench::print_row("beacond hop: SetLuminousStates -> frame 28, p50 / p99" + tag, p50_p99(hops.second),
                     p50_p99(floor.second), ratios(hops.second, floor.second),
                     std::string("x1.5 of floor: ") + (within(hops.second, floor.second, 1.5) ? "met" : "NOT met"));
  }
  if (options.publish_lamps > 0) {
    const std::string lamps = std::to_string(options.publish_lamps);
    const bool fast = within(publish_hops.first, publish_floor.first, 1.5);
    bench::print_row("arbiterd hop: input -> SetLuminousStates of " + lamps + " lamps, p50 / p99 (" +
                         std::to_string(publish_hops.first.size()) + " changes, " +
                         std::to_string(publish_hops.lost) + " lost; floor " + std::to_string(publish_floor.lost) +
                         " lost)",
                     p50_p99(publish_hops.first), p50_p99(publish_floor.first),
                     ratios(publish_hops.first, publish_floor.first),
                     std::string("x1.5 of floor: ") + (fast ? "met" : "NOT met") + "; 0 lost: " +
                         (publish_hops.lost == 0 ? "met" : "NOT met"));
  }
  // What each program spends per change, against its floor.
  for (auto& [rules, hops] : daemon_hops) {
    Hops& floor = floor_hops[rules];
    const char* names[2] = {"arbiterd", "beacond"};
    const char* floors[2] = {"floor_client", "floor_relay"};
    for (int k = 0; k < 2; ++k) {
      bench::print_row(std::string(names[k]) + " per change, " + std::to_string(rules) + " rules (floor: " +
                           floors[k] + ")",
                       bench::micros(hops.cpu_ns[k]) + " CPU, " + bench::number(hops.switches[k], 1) +
                           " context switches",
                       bench::micros(floor.cpu_ns[k]) + " CPU, " + bench::number(floor.switches[k], 1) +
                           " context switches",
                       bench::ratio(hops.cpu_ns[k], floor.cpu_ns[k]));
    }
  }
  close(lamp_ns);
  return 0;
}
