#include "connection.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "device_element_linker.h"
#include "lamp_end.h"
#include "timing.h"
#include "wire_bytes.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

bool wait_for_state(const Connection& c, ConnectionState s, std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (c.get_state() != s) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class ConnectionTest : public testing::Test {
 protected:
  void SetUp() override {
    reset_timing();
    timing().frame_pause = 20ms;
  }
  void TearDown() override { reset_timing(); }

  // A connection bound by a 94-byte bind record; the lamp has read the reply.
  std::unique_ptr<Connection> bound(LampEnd& lamp, const LampRecord& record = LampEnd::record()) {
    auto c = std::make_unique<Connection>(nullptr, &registry);
    lamp.put(LampEnd::bind_bytes(kRecordBind, record));
    Result<LampRecord> r = c->start(lamp.station);
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(lamp.read(kBindReplySize, 1s).size(), kBindReplySize);
    return c;
  }

  DeviceElementLinker registry;
};

// Each case: what the lamp sends after connecting, and when (each delay
// counts from the step before).
struct HandshakeCase {
  // Where the last step must land for an attempt to say something about the
  // version window; a starved thread on a loaded machine can miss it, and
  // the attempt is then made again.
  enum Window { Any, LastInside, LastAfter };

  const char* name;
  std::vector<std::pair<std::chrono::milliseconds, Bytes>> steps;
  bool close_after;
  Window window;
  int code;
  const char* message;
  const char* version;
};

TEST_F(ConnectionTest, BindHandshakeTable) {
  // The real 200 ms version window; only the record wait is shortened.
  timing().bind_record_wait = 400ms;
  Bytes full = LampEnd::bind_bytes();
  Bytes first(full.begin(), full.begin() + 82);
  Bytes version(full.begin() + 82, full.end());
  Bytes wrong = LampEnd::bind_bytes(kRecordImLamp);
  using W = HandshakeCase::Window;
  const HandshakeCase cases[] = {
      {"94 at once", {{0ms, full}}, false, W::Any, SUCCESS, "Success", "1.4.1"},
      {"version after 150 ms", {{0ms, first}, {150ms, version}}, false, W::LastInside, SUCCESS,
       "Success", "1.4.1"},
      {"version after 300 ms", {{0ms, first}, {300ms, version}}, false, W::LastAfter, SUCCESS,
       "Success", ""},
      {"82 + 5", {{0ms, first}, {0ms, Bytes(version.begin(), version.begin() + 5)}}, false, W::Any,
       PROTOCOL_ERROR, "broken bind message: 5 of 12 version bytes", nullptr},
      {"82 then close", {{0ms, first}}, true, W::Any, PROTOCOL_ERROR,
       "broken bind message: 0 of 12 version bytes", nullptr},
      {"wrong type", {{0ms, wrong}}, false, W::Any, PROTOCOL_ERROR, "Unexpected message type",
       nullptr},
      {"silence", {}, false, W::Any, TIMEOUT, "select: timeout", nullptr},
      {"peer closed", {{0ms, Bytes(first.begin(), first.begin() + 40)}}, true, W::Any, ABORTED,
       "recv: peer closed the connection", nullptr},
  };
  using Clock = std::chrono::steady_clock;
  for (const HandshakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (int attempt = 1;; ++attempt) {
      LampEnd lamp;
      Connection conn(nullptr, &registry);
      Clock::time_point first_put{}, last_put{};
      std::thread lamp_side([&] {
        for (size_t i = 0; i < c.steps.size(); ++i) {
          std::this_thread::sleep_for(c.steps[i].first);
          last_put = Clock::now();
          if (i == 0) first_put = last_put;
          lamp.put(c.steps[i].second);
        }
        if (c.close_after) shutdown(lamp.fd, SHUT_WR);
      });
      Result<LampRecord> r = conn.start(lamp.station);
      const Clock::time_point ended = Clock::now();
      lamp_side.join();
      // The window opens once the 82 bytes are read, never before they were
      // sent, and has closed when start() returns.
      const bool telling = c.window == W::Any ||
                           (c.window == W::LastInside && last_put - first_put < 190ms) ||
                           (c.window == W::LastAfter && ended < last_put);
      if (!telling && attempt < 5) {
        if (r.ok()) conn.stop();
        continue;
      }
      EXPECT_EQ(r.code, c.code);
      EXPECT_EQ(r.message, c.message);
      if (c.code == SUCCESS) {
        ASSERT_TRUE(r.value.has_value());
        EXPECT_EQ(r.value->firmware_version(), c.version);
        EXPECT_EQ(r.value->mac(), "02:00:00:00:00:01");
        EXPECT_EQ(lamp.read(kBindReplySize, 1s), (Bytes{0x0A, 0, 0, 0, 0, 0, 0, 0, 0x01}));
        EXPECT_EQ(conn.get_state(), ConnectionState::Connected);
        conn.stop();
      } else {
        EXPECT_FALSE(r.value.has_value());
        EXPECT_EQ(conn.get_state(), ConnectionState::Connecting);
        EXPECT_TRUE(lamp.sees_close(1s)) << "the socket must be closed";
      }
      break;
    }
  }
}

TEST_F(ConnectionTest, LateVersionBytesStartTheFirstFrameHeader) {
  // An old lamp's late 12 bytes plus 16 more form a complete frame header.
  LampEnd lamp;
  Connection conn(nullptr, &registry);
  Bytes full = LampEnd::bind_bytes();
  lamp.put(Bytes(full.begin(), full.begin() + 82));
  std::thread late([&] {
    std::this_thread::sleep_for(300ms);
    auto h = make_frame_header(0x31337, 0).encode();  // unknown type: dropped
    lamp.put(h.data(), h.size());
  });
  Result<LampRecord> r = conn.start(lamp.station);
  late.join();
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_TRUE(wait_for_state(conn, ConnectionState::Disconnected, 2s));
}

TEST_F(ConnectionTest, StateNames) {
  const std::pair<uint32_t, const char*> names[] = {{0, "Init"},          {1, "Connecting"},
                                                   {2, "Connected"},     {3, "Disconnecting"},
                                                   {4, "Disconnected"},  {5, "Unknown"},
                                                   {0xFFFFFFFF, "Unknown"}};
  for (const auto& [value, name] : names) EXPECT_STREQ(Connection::state_name(value), name);
}

TEST_F(ConnectionTest, LampFrameSizesAndTypes) {
  registry.register_device(LampEnd::record("02:00:00:00:00:09"), false);
  const std::string long_mac(32, 'q');
  struct Case {
    const char* name;
    uint32_t type;
    Bytes payload;
    int64_t declared;
    bool stays;
  };
  Bytes nul_mac(32, 0);
  std::string mac = "02:00:00:00:00:09";
  std::copy(mac.begin(), mac.end(), nul_mac.begin());
  const Case cases[] = {
      {"32 bytes read whole", kFrameLampPing, Bytes(long_mac.begin(), long_mac.end()), -1, true},
      {"forget a MAC without NUL", kFrameForgetLamp, Bytes(long_mac.begin(), long_mac.end()), -1, true},
      {"forget a MAC with NULs", kFrameForgetLamp, nul_mac, -1, true},
      {"33 bytes dropped", kFrameLampPing, {}, 33, false},
      {"unknown type", 41, {}, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LampEnd lamp;
    auto conn = bound(lamp);
    ASSERT_TRUE(lamp.put_frame(c.type, 0, c.payload, c.declared));
    if (c.stays) {
      // A ping behind it shows the stream is still in step.
      ASSERT_TRUE(lamp.put_frame(kFrameLampPing, 0));
      std::this_thread::sleep_for(150ms);
      EXPECT_EQ(conn->get_state(), ConnectionState::Connected);
    } else {
      EXPECT_TRUE(wait_for_state(*conn, ConnectionState::Disconnected, 2s));
      EXPECT_TRUE(lamp.sees_close(1s));
      Result<> r = conn->send_command(kFrameDisconnectRequest, nullptr, 0);
      EXPECT_EQ(r.code, INVALID_STATE);
      EXPECT_EQ(r.message, "Connection is not established");
    }
  }
  EXPECT_EQ(registry.has_device("02:00:00:00:00:09").code, NOT_FOUND);
}

TEST_F(ConnectionTest, CommandAndPingFramesNeverInterleave) {
  timing().ping_interval = 1ms;
  LampEnd lamp;
  int small = 4096;
  setsockopt(lamp.station, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  auto conn = bound(lamp);
  constexpr int kFrames = 40;
  std::thread sender([&] {
    std::vector<uint8_t> chunk(4100);
    for (int i = 0; i < kFrames; ++i) {
      std::fill(chunk.begin(), chunk.end(), static_cast<uint8_t>(i));
      Result<> r = conn->send_command(kFrameFirmwareChunk, chunk.data(), 4100);
      EXPECT_TRUE(r.ok()) << r.message;
    }
  });
  int chunks = 0, pings = 0;
  // Pings go on after the last chunk: read until one has been seen as well.
  while (chunks < kFrames || pings == 0) {
    Bytes h = lamp.read(kFrameHeaderSize, 5s);
    ASSERT_EQ(h.size(), kFrameHeaderSize);
    FrameHeader header = FrameHeader::decode(h.data());
    if (header.type == kFramePing) {
      ASSERT_EQ(header.payload_size, 0u);
      ++pings;
      continue;
    }
    ASSERT_EQ(header.type, kFrameFirmwareChunk);
    ASSERT_EQ(header.payload_size, 4100u);
    ASSERT_EQ(header.arg, 0u);
    ASSERT_EQ(Bytes(header.reserved.begin(), header.reserved.end()), Bytes(16, 0));
    Bytes payload = lamp.read(4100, 5s);
    ASSERT_EQ(payload, Bytes(4100, static_cast<uint8_t>(chunks)));
    ++chunks;
  }
  sender.join();
}

TEST_F(ConnectionTest, StopTwiceAndFromTwoThreads) {
  LampEnd lamp;
  auto conn = bound(lamp);
  std::thread a([&] { conn->stop(); });
  std::thread b([&] { conn->stop(); });
  a.join();
  b.join();
  conn->stop();
  EXPECT_EQ(conn->get_state(), ConnectionState::Disconnected);
  EXPECT_TRUE(lamp.sees_close(1s));
  EXPECT_EQ(conn->send_command(kFrameDisconnectRequest, nullptr, 0).code, INVALID_STATE);

  // A connection that never bound only changes its state.
  Connection idle(nullptr, &registry);
  idle.stop();
  EXPECT_EQ(idle.get_state(), ConnectionState::Disconnected);
}

TEST_F(ConnectionTest, LampThatStopsReading) {
  struct Case {
    const char* name;
    std::chrono::milliseconds send_deadline;
    bool lamp_keeps_pinging;
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds header_wait;
  };
  // Pinging but not reading: the send deadline ends the blocked command (also
  // at its real 5 s); the header wait is long enough that a starved pinging
  // thread does not end the connection first. Silent as well: the header
  // wait ends the connection, which wakes the sender blocked since the start.
  const Case cases[] = {{"still pinging", 400ms, true, 300ms, 3s},
                        {"still pinging, real deadline", 5s, true, 4900ms, 3s},
                        {"silent", 30s, false, 1400ms, 1500ms}};
  timing().ping_interval = 10s;  // no station pings in the way
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    timing().lamp_send_deadline = c.send_deadline;
    timing().frame_header_wait = c.header_wait;
    LampEnd lamp;
    auto conn = bound(lamp);
    std::atomic<bool> done{false};
    std::thread pinger([&] {
      while (c.lamp_keeps_pinging && !done) {
        lamp.put_frame(kFrameLampPing, 0);
        std::this_thread::sleep_for(50ms);
      }
    });
    std::vector<uint8_t> chunk(4100, 0xAB);
    Result<> r;
    auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 10000 && r.ok(); ++i) r = conn->send_command(kFrameFirmwareChunk, chunk.data(), 4100);
    auto took = std::chrono::steady_clock::now() - began;
    if (!c.lamp_keeps_pinging && r.code == INVALID_STATE) {
      // A starved sender may reach its next command only after the header
      // wait has ended the connection: refused, not blocked, is fine too.
      EXPECT_EQ(r.message, "Connection is not established");
    } else {
      EXPECT_EQ(r.code, SYSTEM_ERROR);
      EXPECT_TRUE(r.message.rfind("header send: ", 0) == 0 || r.message.rfind("payload send: ", 0) == 0)
          << r.message;
    }
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.at_least + 3s);
    EXPECT_TRUE(wait_for_state(*conn, ConnectionState::Disconnected, 2s));
    done = true;
    pinger.join();
  }
}

TEST_F(ConnectionTest, ClosedPeerIsAnErrorNotASignal) {
  std::signal(SIGPIPE, SIG_DFL);
  timing().ping_interval = std::chrono::hours(1);
  {
    LampEnd lamp;
    auto conn = bound(lamp);
    // The station's first ping is out, and the next one is an hour away: a
    // ping that failed first would end the connection before the command.
    Bytes ping = lamp.read(kFrameHeaderSize, 10s);
    ASSERT_EQ(ping.size(), kFrameHeaderSize);
    ASSERT_EQ(FrameHeader::decode(ping.data()).type, kFramePing);
    // The lamp stops reading for good; its write side stays open, so only a
    // send notices.
    shutdown(lamp.fd, SHUT_RD);
    Result<> r = conn->send_command(kFrameDisconnectRequest, nullptr, 0);
    EXPECT_EQ(r.code, SYSTEM_ERROR);
    EXPECT_EQ(r.message, "header send: Broken pipe");
    EXPECT_TRUE(wait_for_state(*conn, ConnectionState::Disconnected, 2s));
  }
  {
    LampEnd lamp;
    Connection conn(nullptr, &registry);
    lamp.put(LampEnd::bind_bytes());
    shutdown(lamp.fd, SHUT_RD);
    Result<LampRecord> r = conn.start(lamp.station);
    EXPECT_EQ(r.code, SYSTEM_ERROR);
    EXPECT_EQ(r.message, "reply send: Broken pipe");
  }
}

TEST_F(ConnectionTest, SilentLampAtTheRealTimings) {
  reset_timing();
  LampEnd lamp;
  auto conn = bound(lamp);
  auto began = std::chrono::steady_clock::now();
  int pings = 0;
  while (conn->get_state() == ConnectionState::Connected &&
         std::chrono::steady_clock::now() - began < 15s) {
    Bytes h = lamp.read(kFrameHeaderSize, 200ms);
    if (h.size() == kFrameHeaderSize && FrameHeader::decode(h.data()).type == kFramePing) ++pings;
  }
  auto lasted = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(conn->get_state(), ConnectionState::Disconnected);
  EXPECT_GE(lasted, 9800ms);
  EXPECT_LE(lasted, 12s);
  // One ping a second while it lasted.
  EXPECT_GE(pings, 9);
  EXPECT_LE(pings, 12);
}

TEST_F(ConnectionTest, LatePayloadEndsTheConnectionAtTheRealPayloadWait) {
  reset_timing();
  LampEnd lamp;
  auto conn = bound(lamp);
  // 3 of 8 declared bytes, then nothing: the payload wait (5 s) ends it, not
  // the header wait (10 s).
  ASSERT_TRUE(lamp.put_frame(kFrameLampPing, 0, {1, 2, 3}, 8));
  auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_for_state(*conn, ConnectionState::Disconnected, 9s));
  auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, 4800ms);
  EXPECT_LT(took, 8s);
  EXPECT_TRUE(lamp.sees_close(1s));
}

TEST_F(ConnectionTest, SilentLampIsRefusedAfterTheRealBindWait) {
  reset_timing();
  LampEnd lamp;
  Connection conn(nullptr, &registry);
  auto began = std::chrono::steady_clock::now();
  Result<LampRecord> r = conn.start(lamp.station);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 9900ms);
  EXPECT_EQ(r.code, TIMEOUT);
  EXPECT_EQ(r.message, "select: timeout");
  EXPECT_TRUE(lamp.sees_close(1s));
}

}  // namespace
