// The lampsim program against a station made of beacond's own Connection
// and the statehub stand-in, over a veth pair between this test's private
// network namespace (station, "eth0") and a named one (lamps, "eth0").
#include <arpa/inet.h>
#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "device_element_linker.h"
#include "lamp_payloads.h"
#include "sim_frames.h"
#include "statehub_standin.h"
#include "timing.h"
#include "wire_bytes.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// True only when the shell command exits with status 0, so every step of the setup below can be
// chained with && and stops at the first failure.
bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// The lamps' side: a named namespace holding the other end of the veth pair.
struct LampNetwork {
  // The process id in the name keeps two test runs on one host from colliding on the same named
  // namespace.
  std::string ns = "lampsim-test-" + std::to_string(getpid());
  // Set as soon as "ip netns add" succeeds, so the destructor removes the namespace even when a
  // later step of make() fails.
  bool made = false;

  // Builds a veth pair: "eth0" stays in the test's own namespace as the station side, and its peer
  // "lampside" is moved into the named namespace and renamed "eth0" there. DAD is turned off and
  // addresses are added with nodad so the link-local addresses work at once. The station is
  // fe80::1 and the lamp side gets fe80::11, fe80::12 and fe80::13; the third one is used only by
  // the forged announce later.
  bool make() {
    made = sh("ip netns add " + ns);
    const std::string in = "ip netns exec " + ns + " ";
    return made && sh("ip link set lo up") && sh("ip link add eth0 type veth peer name lampside") &&
           sh("ip link set lampside netns " + ns) && sh(in + "ip link set lampside name eth0") &&
           sh("sysctl -qw net.ipv6.conf.eth0.accept_dad=0") &&
           sh(in + "sysctl -qw net.ipv6.conf.eth0.accept_dad=0") && sh("ip link set eth0 up") &&
           sh(in + "ip link set lo up") && sh(in + "ip link set eth0 up") &&
           sh("ip -6 addr add fe80::1/64 dev eth0 nodad") &&
           sh(in + "ip -6 addr add fe80::11/64 dev eth0 nodad") &&
           sh(in + "ip -6 addr add fe80::12/64 dev eth0 nodad") &&
           sh(in + "ip -6 addr add fe80::13/64 dev eth0 nodad");
  }
  // Deleting the namespace also deletes the eth0 that was moved into it.
  ~LampNetwork() {
    if (made) sh("ip netns del " + ns);
  }
};

// lampsim as a child process, its output collected line by line.
class Sim {
 public:
  // If pipe() fails the object is left with no child and no reader thread, and the destructor then
  // does nothing. The child's stdout goes into the pipe; stderr is left as it is. lampsim runs
  // under "ip netns exec", so its "eth0" is the lamp side of the pair.
  Sim(const std::string& ns, const std::string& fifo, const std::vector<std::string>& lamps) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<std::string> args = {"ip", "netns", "exec", ns, LAMPSIM_PROGRAM, "--iface", "eth0",
                                       "--commands", fifo};
      args.insert(args.end(), lamps.begin(), lamps.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("ip", argv.data());
      // Reached only if execvp fails; _exit keeps the forked copy from running the parent's exit
      // handlers.
      _exit(127);
    }
    // The parent closes its write end so that read() returns 0 once the child's copies of the pipe
    // are closed, which ends the reader thread.
    close(out[1]);
    // Splits the output into lines and wakes waiters after each one. A partial line stays in
    // `pending` until its newline arrives, and a tail with no newline at end of output is never
    // stored.
    reader_ = std::thread([this, fd = out[0]] {
      std::string pending;
      char buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) {
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
          std::lock_guard<std::mutex> lock(mutex_);
          lines_.push_back(pending.substr(0, nl));
          pending.erase(0, nl + 1);
          changed_.notify_all();
        }
      }
      close(fd);
    });
  }
  // A child already reaped by wait_exit() is not signalled again. The reader is joined last, once
  // its read loop has ended.
  ~Sim() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  // The n-th line (from 1) containing `text`, or "" after the time.
  std::string wait_line(const std::string& text, size_t n = 1, std::chrono::milliseconds within = 10s) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string found;
    changed_.wait_for(lock, within, [&] {
      size_t seen = 0;
      for (const auto& l : lines_) {
        if (l.find(text) != std::string::npos && ++seen == n) {
          found = l;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::string all() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string s;
    for (const auto& l : lines_) s += l + "\n";
    return s;
  }
  // Blocks until the child ends and marks it reaped. A child killed by a signal gives -1.
  int wait_exit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// A scope id is needed for link-local fe80:: addresses; this one is the station-side eth0. A parse
// failure from inet_pton is not checked.
sockaddr_in6 link_address(const char* text, uint16_t port) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  a.sin6_scope_id = if_nametoindex("eth0");
  inet_pton(AF_INET6, text, &a.sin6_addr);
  return a;
}

// The station's discovery socket.
struct StationUdp {
  int fd = socket(AF_INET6, SOCK_DGRAM, 0);

  StationUdp() {
    // Binds to the wildcard address with no scope, on the discovery port.
    sockaddr_in6 any = link_address("::", kDiscoveryPort);
    any.sin6_scope_id = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
    // Joining the group on eth0 lets the socket hear lamp announces sent to kDiscoveryGroup.
    // IPV6_MULTICAST_IF makes sends to the group leave through eth0.
    ipv6_mreq group{};
    inet_pton(AF_INET6, kDiscoveryGroup, &group.ipv6mr_multiaddr);
    group.ipv6mr_interface = if_nametoindex("eth0");
    setsockopt(fd, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &group, sizeof group);
    int index = static_cast<int>(group.ipv6mr_interface);
    setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
    int loop = 0;  // as the station: not hearing its own announce
    setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &loop, sizeof loop);
  }
  ~StationUdp() { close(fd); }

  void send(const DiscoveryRecord& r, const char* to) {
    sockaddr_in6 dest = link_address(to, kDiscoveryPort);
    sendto(fd, r.bytes.data(), r.bytes.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest);
  }
  // One datagram: its bytes and sender, or nothing after the time.
  Bytes receive(std::string& from, std::chrono::milliseconds within = 5s) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(within.count())) <= 0) return {};
    uint8_t buf[256];
    sockaddr_in6 src{};
    socklen_t len = sizeof src;
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &len);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &src.sin6_addr, text, sizeof text);
    from = text;
    return n > 0 ? Bytes(buf, buf + n) : Bytes{};
  }
};

// A FIFO for the simulator's commands in a private directory, removed at the end.
struct CommandFifo {
  std::string dir;
  std::string path;
  CommandFifo() {
    // mkdtemp replaces the X's and creates the directory with mode 0700, so only this user can
    // reach the FIFO.
    char name[] = "/tmp/lampsim-test-XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    dir = name;
    if (mkfifo((dir + "/commands").c_str(), 0600) == 0) path = dir + "/commands";
  }
  // The FIFO is unlinked first because rmdir only removes an empty directory.
  ~CommandFifo() {
    if (!path.empty()) unlink(path.c_str());
    if (!dir.empty()) rmdir(dir.c_str());
  }
};

// Returns -1 on timeout or poll error. Otherwise accept() is called on a listener that is already
// readable.
int accept_within(int listener, std::chrono::milliseconds within) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(within.count())) <= 0) return -1;
  return accept(listener, nullptr, nullptr);
}

// Polls get_state() every 10 ms and gives up once the deadline has passed.
bool wait_for_state(const Connection& c, ConnectionState s, std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (c.get_state() != s) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Produces the same kind of hex digest as the simulator's "firmware ... sha256=" line, so the two
// strings can be compared directly.
std::string sha256_hex(const Bytes& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return lampsim::hex(digest, length);
}

TEST(LampsimNetwork, PlaysLampsAgainstAStation) {
  // Without the privilege to make a network namespace the test is skipped rather than failed.
  if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "needs root for network namespaces";
  LampNetwork net;
  ASSERT_TRUE(net.make());

  // frame_header_wait is set to 1500 ms, which is well under the 5 s the silent-lamp step below
  // allows for the station to drop l2.
  reset_timing();
  timing().frame_header_wait = 1500ms;
  timing().frame_pause = 20ms;
  statehub::StandIn hub;
  ASSERT_TRUE(hub.start("127.0.0.1:0"));
  auto channel = grpc::CreateChannel(hub.address(), grpc::InsecureChannelCredentials());
  DeviceElementLinker registry;

  StationUdp udp;
  // The station's TCP listener is bound to the wildcard on kStationPort before the lamps start, so
  // their connections have something to reach.
  int listener = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 any = link_address("::", kStationPort);
  any.sin6_scope_id = 0;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(listen(listener, 8), 0);

  CommandFifo fifo_dir;
  const std::string& fifo = fifo_dir.path;
  ASSERT_FALSE(fifo.empty());

  // announce=0 so that the two datagrams read next are answers to the station's announce. old=1
  // makes l2 announce without a firmware version.
  Sim sim(net.ns, fifo,
          {"l1:id=3,mac=02:00:00:00:00:01,lla=fe80::11,announce=0,type=2,parent=1",
           "l2:id=4,mac=02:00:00:00:00:02,lla=fe80::12,announce=0,old=1"});
  // Waits for the second lamp's ready line before anything is sent to the lamps.
  ASSERT_NE(sim.wait_line("l2 ready"), "") << sim.all();
  // Opening a FIFO write-only blocks until the simulator has opened it for reading.
  int commands = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(commands, 0);
  // An ASSERT inside this lambda only returns from the lambda; it does not end the test.
  auto say = [&](const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(write(commands, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  };

  // The station announces itself; both idle lamps answer from their own address.
  udp.send(make_imstation_announce("fe80::1"), kDiscoveryGroup);
  // Keyed by sender. A timed-out receive stores empty bytes under "", so the count checks below
  // catch a lamp that did not answer.
  std::map<std::string, Bytes> announces;
  for (int i = 0; i < 2; ++i) {
    std::string from;
    Bytes got = udp.receive(from);
    announces[from] = got;
  }
  ASSERT_EQ(announces.count("fe80::11"), 1u) << sim.all();
  ASSERT_EQ(announces.count("fe80::12"), 1u) << sim.all();
  // The version field starts at byte 82 (see sim_frames_test), so l2's 82-byte record is the
  // 94-byte record without its version.
  ASSERT_EQ(announces["fe80::11"].size(), 94u);
  ASSERT_EQ(announces["fe80::12"].size(), 82u);  // old firmware
  {
    LampRecord r = DiscoveryRecord::from_datagram(announces["fe80::11"].data(), 94)->lamp_record();
    EXPECT_EQ(announces["fe80::11"][0], kRecordImLamp);
    EXPECT_EQ(r.lamp_id(), 3u);
    EXPECT_EQ(r.lamp_lla(), "fe80::11");
    EXPECT_EQ(r.mac(), "02:00:00:00:00:01");
    EXPECT_EQ(r.connection_type(), 2u);
    EXPECT_EQ(r.parent(), 1);
    EXPECT_EQ(r.firmware_version(), "1.4.1");
  }

  // The reply makes each lamp connect and bind.
  auto bind_lamp = [&](const char* lla) {
    udp.send(make_imstation_reply("fe80::1"), lla);
    int fd = accept_within(listener, 5s);
    EXPECT_GE(fd, 0) << sim.all();
    auto c = std::make_shared<Connection>(channel, &registry);
    Result<LampRecord> r = c->start(fd);
    EXPECT_TRUE(r.ok()) << r.message;
    return std::make_pair(c, r.value.value_or(LampRecord{}));
  };
  auto [conn1, rec1] = bind_lamp("fe80::11");
  EXPECT_EQ(rec1.firmware_version(), "1.4.1");
  auto [conn2, rec2] = bind_lamp("fe80::12");
  EXPECT_EQ(rec2.firmware_version(), "");
  EXPECT_EQ(rec2.mac(), "02:00:00:00:00:02");
  EXPECT_NE(sim.wait_line("l1 bound reply=0a0000000000000001"), "") << sim.all();
  EXPECT_NE(sim.wait_line("l2 bound"), "") << sim.all();
  EXPECT_NE(sim.wait_line("l1 frame type=998 arg=0 size=0"), "") << sim.all();

  // A command frame is logged decoded.
  qx7::LuminousPattern pattern;
  pattern.mutable_simple()->set_mode(1);
  pattern.mutable_simple()->mutable_color()->set_green(200);
  // The log line expected below shows size=15, the length of the "simple" payload that
  // sim_frames_test decodes for type 28. Green 200 appears there as rgb=0,200,0.
  LuminousFrame lf = build_luminous_frame(3, pattern, rec1.connection_type());
  ASSERT_TRUE(conn1->send_command(lf.type, lf.payload.data(), lf.size).ok());
  EXPECT_NE(sim.wait_line("l1 frame type=28 arg=0 size=15 lamp_id=3 mode=1 rgb=0,200,0 value=0"), "")
      << sim.all();

  // A firmware transfer: answers 13, 15, 15, 16 reach statehub; the image is whole.
  uint32_t id1 = *registry.register_device(rec1, true).value;
  conn1->set_identity(id1, true);
  // With 4096 data bytes per chunk, the 4196-byte image goes out as 4096 bytes and then 100 bytes.
  // That is where progress 97 in the expected states comes from: 4096*100/4196, truncated. Each
  // byte is i*7 truncated to 8 bits, so a lost or misplaced chunk changes the digest.
  Bytes image(4196);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  Bytes required(kRequiredUpdatePayloadSize);
  // The 15-character pass phrase and the image size reappear in the log as pass_phrase_length=15
  // and file_size=4196.
  fill_required_update_payload(required.data(), "1.4.1", static_cast<uint32_t>(image.size()), "abcdefghijklmno");
  ASSERT_TRUE(conn1->send_command(kFrameRequiredUpdate, required.data(), kRequiredUpdatePayloadSize).ok());
  for (size_t offset = 0; offset < image.size(); offset += kFirmwareChunkDataSize) {
    Bytes chunk(kFirmwareChunkPayloadSize, 0);
    // min() keeps the last chunk short; the rest of that payload stays zero, and the length field
    // tells the lamp how much is data.
    size_t n = std::min(kFirmwareChunkDataSize, image.size() - offset);
    std::copy(image.begin() + offset, image.begin() + offset + n, chunk.begin());
    set_firmware_chunk_length(chunk.data(), static_cast<uint32_t>(n));
    ASSERT_TRUE(conn1->send_command(kFrameFirmwareChunk, chunk.data(), kFirmwareChunkPayloadSize).ok());
  }
  ASSERT_TRUE(conn1->send_command(kFrameFirmwareEnd, nullptr, 0).ok());
  EXPECT_NE(sim.wait_line("l1 frame type=20 arg=0 size=278 version=1.4.1 file_size=4196 pass_phrase_length=15"), "")
      << sim.all();
  EXPECT_NE(sim.wait_line("l1 firmware size=4196 sha256=" + sha256_hex(image)), "") << sim.all();
  ASSERT_TRUE(hub.wait_for_calls("SetLampUpdateState", 4, 10s)) << sim.all();
  std::vector<std::pair<uint32_t, uint32_t>> states;
  for (const auto& r : hub.set_state_requests("SetLampUpdateState")) {
    states.emplace_back(r.lamp_update_state().state(), r.lamp_update_state().progress());
    EXPECT_EQ(r.lamp_update_state().mac(), "02:00:00:00:00:01");
  }
  EXPECT_EQ(states, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 0}, {4, 97}, {4, 100}, {5, 100}}));

  // Frames on command: a children update request, then forgetting itself.
  say("l1 frame 11 77");
  ASSERT_TRUE(hub.wait_for_calls("RequestUpdateChildren", 1, 5s)) << sim.all();
  EXPECT_EQ(hub.calls("RequestUpdateChildren")[0].request, "value: 77");
  say("l1 forget 02:00:00:00:00:01");
  // size=17 is the length of the text "02:00:00:00:00:01", sent as the payload.
  EXPECT_NE(sim.wait_line("l1 sent type=40 arg=0 size=17"), "") << sim.all();
  // The station removes the device on its own time, so the registry is polled for up to 5 s.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (registry.has_device("02:00:00:00:00:01").ok() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(registry.has_device("02:00:00:00:00:01").code, NOT_FOUND);

  // A forged announce: a chosen MAC, sent from another address of the interface.
  say("l1 forge 02:00:00:00:00:99 fe80::13 9");
  {
    std::string from;
    Bytes got = udp.receive(from);
    ASSERT_EQ(got.size(), 94u) << sim.all();
    LampRecord r = DiscoveryRecord::from_datagram(got.data(), got.size())->lamp_record();
    EXPECT_EQ(from, "fe80::13");
    EXPECT_EQ(r.mac(), "02:00:00:00:00:99");
    EXPECT_EQ(r.lamp_lla(), "fe80::13");
    EXPECT_EQ(r.lamp_id(), 9u);
  }

  // A lamp gone silent is dropped by the station.
  say("l2 silent");
  EXPECT_TRUE(wait_for_state(*conn2, ConnectionState::Disconnected, 5s));
  EXPECT_NE(sim.wait_line("l2 closed reason=station closed"), "") << sim.all();

  // Asked to disconnect, the lamp leaves; told to reconnect, it binds again.
  ASSERT_TRUE(conn1->send_command(kFrameDisconnectRequest, nullptr, 0).ok());
  EXPECT_NE(sim.wait_line("l1 closed reason=disconnect requested"), "") << sim.all();
  EXPECT_TRUE(wait_for_state(*conn1, ConnectionState::Disconnected, 5s));
  say("l1 reconnect");
  int again = accept_within(listener, 5s);
  ASSERT_GE(again, 0) << sim.all();
  auto conn3 = std::make_shared<Connection>(channel, &registry);
  EXPECT_TRUE(conn3->start(again).ok());
  // n=2, because the first "l1 bound" line is from the first bind.
  EXPECT_NE(sim.wait_line("l1 bound", 2), "") << sim.all();

  say("l1 stop-reading");
  say("list");
  EXPECT_NE(sim.wait_line("l1 state phase=bound reading=0 silent=0 station=fe80::1"), "") << sim.all();
  // An unknown lamp name gets an error line and the simulator keeps running, as the "quit" that
  // follows shows.
  say("nosuch announce");
  EXPECT_NE(sim.wait_line("- error unknown lamp nosuch"), "") << sim.all();
  say("quit");
  EXPECT_EQ(sim.wait_exit(), 0);
  // Lines collected before the exit stay readable after the child has ended.
  EXPECT_NE(sim.wait_line("- quit"), "");
  close(commands);
  close(listener);
}

}  // namespace
