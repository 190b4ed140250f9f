/*
 * Builds the fixtures for system tests of beacond: a network namespace joined to the test's own by
 * a veth pair, a lamp simulator running inside it, and the daemon itself, each a child process
 * killed along with the test. LampNetwork keeps a sleeping process alive to hold the namespace.
 * LampSim runs there through the argv prefix from enter() and takes commands through a FIFO, while
 * Beacond runs in the test's own namespace. Both are observed only through their collected
 * standard-error lines, which count and wait_for poll through eventually until a line has appeared
 * often enough.
 */
#include "station_test_bed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Returns the target of the /proc link naming the process's network namespace, or an empty string
// when it cannot be read; two processes share a namespace exactly when the targets are equal.
std::string net_namespace_of(const std::string& pid) {
  char target[256] = {};
  const std::string link = "/proc/" + pid + "/ns/net";
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

// Every process of the scenario dies with the test process, even when the
// test is killed: none may outlive its namespaces' owner.
std::vector<std::string> dying_with_test(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"/usr/bin/setpriv", "--pdeathsig", "KILL"});
  return argv;
}

// Counts whole-line matches, not substrings.
size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// The script is wrapped in single quotes, so it must contain none itself; with -e the first
// failing command ends it and makes the result false.
bool run_shell(const std::string& script) {
  const std::string command = "/bin/sh -ec '" + script + "'";
  return std::system(command.c_str()) == 0;
}

}  // namespace

// Polls done every 20 ms and returns true as soon as it holds; done is checked at least once even
// when within is zero, so a condition already true never fails.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

LampNetwork::LampNetwork() {
  holder_ = std::make_unique<ChildProcess>(
      dying_with_test({"/usr/bin/unshare", "--net", "/usr/bin/sleep", "infinity"}));
  const std::string pid = std::to_string(holder_->pid());
  const std::string own = net_namespace_of("self");
  // Until unshare has run, the child still reports the test's own namespace, so only a different,
  // readable link shows that the new one exists.
  if (!eventually([&] { return net_namespace_of(pid) != own && !net_namespace_of(pid).empty(); },
                  5s)) {
    error_ = "the lamp namespace did not appear";
    return;
  }
  // DAD off before the links go up: with it, sends fail for a while.
  const bool station = run_shell(
      "ip link add eth0 type veth peer name lampside; "
      "ip link set lampside netns " + pid + "; "
      "sysctl -qw net.ipv6.conf.eth0.accept_dad=0; "
      "ip link set eth0 up; "
      "ip -6 addr add fe80::1/64 dev eth0 nodad");
  // Runs only if the station side worked. Inside the lamp namespace the moved peer is renamed eth0
  // and gets fe80::11 to fe80::14; the backslash keeps the middle shell from expanding $a, so the
  // inner shell adds one address per loop pass.
  const bool lamps = station && run_shell(
      "nsenter -t " + pid + " -n /bin/sh -ec \"" +
      "ip link set lo up; ip link set lampside name eth0; "
      "sysctl -qw net.ipv6.conf.eth0.accept_dad=0; ip link set eth0 up; "
      "for a in 11 12 13 14; do ip -6 addr add fe80::\\$a/64 dev eth0 nodad; done\"");
  if (!lamps) error_ = "setting up the veth pair failed";
}

LampNetwork::~LampNetwork() = default;  // the namespace goes with its last process

// Prefix for an argv whose command should run in the lamp namespace's network, e.g.
// {"/usr/bin/nsenter", "-t", "4242", "-n"} followed by the program and its arguments.
std::vector<std::string> LampNetwork::enter() const {
  return {"/usr/bin/nsenter", "-t", std::to_string(holder_->pid()), "-n"};
}

// Example: lamp_spec("a", 3, "m", "fe80::11", "") gives "a:id=3,mac=m,lla=fe80::11"; a non-empty
// more is appended after one further comma.
std::string lamp_spec(const std::string& name, unsigned lamp_id, const std::string& mac,
                      const std::string& lla, const std::string& more) {
  std::string spec = name + ":id=" + std::to_string(lamp_id) + ",mac=" + mac + ",lla=" + lla;
  return more.empty() ? spec : spec + "," + more;
}

LampSim::LampSim(const LampNetwork& network, const std::vector<std::string>& lamps,
                 bool log_pings) {
  char dir[] = "/tmp/lampsim-XXXXXX";
  if (mkdtemp(dir) != nullptr) {
    fifo_ = std::string(dir) + "/commands";
    mkfifo(fifo_.c_str(), 0600);
  }
  // lampsim writes to standard output; the child's standard error is
  // what gets collected.
  std::vector<std::string> argv = network.enter();
  // The shell gets the program as $0 and the remaining words as $@, sends its stdout to stderr and
  // execs it, so the flags pushed below reach lampsim itself.
  const std::vector<std::string> rest = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 1>&2",
                                         LAMPSIM_PROGRAM, "--commands", fifo_};
  argv.insert(argv.end(), rest.begin(), rest.end());
  // Flags go before the lamp specifications.
  if (!log_pings) argv.push_back("--quiet-pings");
  argv.insert(argv.end(), lamps.begin(), lamps.end());
  process_ = std::make_unique<ChildProcess>(dying_with_test(argv));
}

LampSim::~LampSim() {
  // The simulator is stopped before its FIFO and the directory holding it are removed.
  process_.reset();
  if (!fifo_.empty()) {
    unlink(fifo_.c_str());
    rmdir(fifo_.substr(0, fifo_.rfind('/')).c_str());
  }
}

void LampSim::command(const std::string& line) const {
  // Non-blocking: until lampsim has opened its end there is no reader.
  int fd = -1;
  // The open is retried for up to 5 s while no reader exists; after that the command is silently
  // dropped. O_CLOEXEC keeps the descriptor out of later children.
  eventually([&] { return (fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }, 5s);
  if (fd < 0) return;
  const std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    // A short write to a FIFO under PIPE_BUF bytes does not happen.
  }
  // Each command opens and closes the FIFO anew.
  close(fd);
}

std::vector<std::string> LampSim::lines() const { return process_->err_lines(); }

namespace {

std::vector<std::string> starting_with(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    // rfind from position 0 only tests for the prefix at the start; an empty prefix keeps every
    // line.
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

}  // namespace

std::vector<std::string> LampSim::lines_from(const std::string& prefix) const {
  return starting_with(lines(), prefix);
}

size_t LampSim::count(const std::string& line) const { return count_of(lines(), line); }

bool LampSim::wait_for(const std::string& line, std::chrono::milliseconds within,
                       size_t times) const {
  return eventually([&] { return count(line) >= times; }, within);
}

size_t LampSim::ready() const {
  size_t n = 0;
  // Counts every line containing the marker, so a lamp reporting ready twice counts twice.
  for (const std::string& line : lines()) n += line.find(" ready lla=") != std::string::npos;
  return n;
}

Beacond::Beacond(const std::vector<std::string>& options, const std::vector<std::string>& env,
                 const std::string& shortened_waits) {
  // Any non-empty shortened_waits selects the timed build and is handed to it in
  // BEACOND_TEST_TIMING; "-f" always precedes the caller's options.
  std::vector<std::string> argv = {shortened_waits.empty() ? BEACOND_PROGRAM : BEACOND_TIMED_PROGRAM, "-f"};
  argv.insert(argv.end(), options.begin(), options.end());
  SpawnOptions spawn;
  spawn.env = env;
  if (!shortened_waits.empty()) spawn.env.push_back("BEACOND_TEST_TIMING=" + shortened_waits);
  process_ = std::make_unique<ChildProcess>(dying_with_test(argv), spawn);
}

std::vector<std::string> Beacond::texts() const {
  std::vector<std::string> texts;
  // The pid belongs to setpriv, which replaces itself with beacond, so it matches the pid in the
  // daemon's own prefix; lines without the prefix are kept whole.
  const std::string prefix = "beacond[" + std::to_string(process_->pid()) + "]: ";
  for (const std::string& line : process_->err_lines()) {
    texts.push_back(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
  }
  return texts;
}

std::vector<std::string> Beacond::texts_from(const std::string& prefix) const {
  return starting_with(texts(), prefix);
}

size_t Beacond::count(const std::string& text) const { return count_of(texts(), text); }

bool Beacond::wait_for(const std::string& text, std::chrono::milliseconds within,
                       size_t times) const {
  // Counts cover all output so far, so times=2 is met by any second occurrence, including ones
  // logged before this call.
  return eventually([&] { return count(text) >= times; }, within);
}
