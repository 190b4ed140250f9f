// Firmware offers and transfers to lamps on socket pairs, with the firmware
// file in a throw-away board tree.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "board_tree.h"
#include "lamp_payloads.h"
#include "support/log_capture.h"
#include "timing.h"
#include "update_station.h"
#include "wire_bytes.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

const char* const kFirmware = "/etc/lamp_firmware/firmware.bin";
// Obviously not a real phrase.
const char* const kPhrase = "test-phrase-not-real";
const char* const kOldVersion = "1.3.9";
constexpr uint32_t kEnd = 0xFFFFFFFF;  // frame 22 in an expected sequence

std::string image(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
  return bytes;
}

// Descriptors of this process open on the file the board path names now.
size_t open_descriptors(const BoardTree& board, const char* board_abs) {
  struct stat file {};
  if (::stat(board.path(board_abs).c_str(), &file) != 0) return 0;
  size_t count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (dirent* entry = ::readdir(dir)) {
    struct stat st {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (::stat(link.c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino) {
      ++count;
    }
  }
  ::closedir(dir);
  return count;
}

// The chunk lengths of a run of frames 21, kEnd for frame 22; frame 20 and
// anything else fail the test. The chunk data is appended to `received`.
std::vector<uint32_t> chunks(const std::vector<ReceivedFrame>& frames, std::string& received) {
  std::vector<uint32_t> lengths;
  for (const ReceivedFrame& f : frames) {
    if (f.type == kFrameFirmwareEnd && f.payload.empty()) {
      lengths.push_back(kEnd);
    } else if (f.type == kFrameFirmwareChunk && f.payload.size() == kFirmwareChunkPayloadSize) {
      const uint32_t length = wire::get_u32le(f.payload.data() + kFirmwareChunkLengthOffset);
      lengths.push_back(length);
      received.append(f.payload.begin(), f.payload.begin() + std::min(length, 4096u));
      EXPECT_TRUE(std::all_of(f.payload.begin() + std::min(length, 4096u),
                              f.payload.begin() + kFirmwareChunkDataSize,
                              [](uint8_t b) { return b == 0; }));
    } else {
      ADD_FAILURE() << "unexpected frame " << f.type << " of " << f.payload.size() << " bytes";
    }
  }
  return lengths;
}

// Frame 20: version "1.4.1" NUL-padded, the size, the phrase at offset 21.
void expect_offer(const ReceivedFrame& f, uint32_t size) {
  ASSERT_EQ(f.type, kFrameRequiredUpdate);
  ASSERT_EQ(f.payload.size(), kRequiredUpdatePayloadSize);
  Bytes version(f.payload.begin(), f.payload.begin() + kRequiredVersionSize);
  EXPECT_EQ(version, Bytes({'1', '.', '4', '.', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(wire::get_u32le(f.payload.data() + kRequiredFileSizeOffset), size);
  EXPECT_EQ(wire::get_text(f.payload.data() + kRequiredPassPhraseOffset, kRequiredPassPhraseSize),
            kPhrase);
  EXPECT_TRUE(std::all_of(f.payload.begin() + kRequiredPassPhraseOffset + std::strlen(kPhrase),
                          f.payload.end(), [](uint8_t b) { return b == 0; }));
}

class Firmware : public testing::Test {
 protected:
  void SetUp() override {
    reset_timing();
    timing().ping_interval = 1h;  // one ping right after the bind, then none
    station.commander.set_firmware_pass_phrase(kPhrase);
  }
  void TearDown() override { reset_timing(); }

  Commander& commander() { return station.commander; }
  size_t open_firmware() const { return open_descriptors(board, kFirmware); }
  LinkedLamp& old_lamp(const std::string& mac, uint32_t lamp_id = 1) {
    return station.add_lamp(mac, lamp_id, false, kOldVersion);
  }

  BoardTree board;
  UpdateStation station;
};

TEST_F(Firmware, TransferRunsChunkByChunkToTheEndFrame) {
  struct Case {
    size_t size;
    // The chunk lengths after the request, then after each progress report.
    std::vector<std::vector<uint32_t>> steps;
  };
  const Case cases[] = {
      {8192, {{4096}, {4096}, {0, kEnd}}},
      {100, {{100}, {0, kEnd}}},
      {0, {{0}, {0, kEnd}}},
  };
  uint32_t mac = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    board.write(kFirmware, image(c.size));
    LinkedLamp& lamp = old_lamp("02:00:00:00:00:0" + std::to_string(++mac));
    std::string received;
    for (size_t step = 0; step < c.steps.size(); ++step) {
      Result<> r = step == 0 ? commander().update_lamp_firmware(lamp.detect_id)
                             : commander().continued_update_lamp_firmware(lamp.detect_id);
      EXPECT_TRUE(r.ok()) << r.message;
      const size_t expected = c.steps[step].size() + (step == 0 ? 1 : 0);
      std::vector<ReceivedFrame> got = lamp.frames(expected);
      lamp.clear();
      ASSERT_EQ(got.size(), expected);
      if (step == 0) {
        expect_offer(got.front(), static_cast<uint32_t>(c.size));
        got.erase(got.begin());
      }
      EXPECT_EQ(chunks(got, received), c.steps[step]);
      const bool last = step + 1 == c.steps.size();
      EXPECT_EQ(open_firmware(), last ? 0u : 1u);
    }
    EXPECT_EQ(received, image(c.size));
    Result<> after = commander().continued_update_lamp_firmware(lamp.detect_id);
    EXPECT_EQ(after.code, NOT_FOUND);
    EXPECT_EQ(after.message, "no context found.");
    EXPECT_TRUE(lamp.quiet());
  }
}

TEST_F(Firmware, LampsAtTheOfferedVersionOrNewerAreNotOffered) {
  // No firmware file: reaching it shows as the failure to open it.
  const struct {
    const char* version;
    int32_t code;
    const char* message;
  } cases[] = {
      {"1.4.1", UNAVAILABLE, "no update required."},
      {"2.0.0", UNAVAILABLE, "no update required."},
      {"1.3.9", SYSTEM_ERROR, "Error opening firmware file: No such file or directory"},
      {"0.5.0", SYSTEM_ERROR, "Error opening firmware file: No such file or directory"},
  };
  uint32_t mac = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    LinkedLamp& lamp = station.add_lamp("02:00:00:00:00:0" + std::to_string(++mac), 1, false,
                                        c.version);
    Result<> r = commander().update_lamp_firmware(lamp.detect_id);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.message, c.message);
    EXPECT_TRUE(lamp.quiet(50ms));
  }
}

TEST_F(Firmware, FirmwareFileThatCannotBeOfferedIsRefusedAtOnce) {
  LinkedLamp& lamp = old_lamp("02:00:00:00:00:01");
  const struct {
    const char* name;
    std::function<void()> make;
    int32_t code;
    const char* message;
  } cases[] = {
      // Opening it must not wait for a writer.
      {"fifo", [&] { board.make_fifo(kFirmware); }, NOT_FOUND, "firmware file not found."},
      {"folder", [&] { board.write(std::string(kFirmware) + "/inside", "x"); }, NOT_FOUND,
       "firmware file not found."},
      // Its size would not fit the offer (a sparse file: no space taken).
      {"4 GiB", [&] { ASSERT_EQ(::truncate(board.write(kFirmware, "").c_str(), 1LL << 32), 0); },
       FAILURE, "firmware file too large."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board.remove(kFirmware);
    c.make();
    for (const Result<>& r :
         {commander().update_lamp_firmware(lamp.detect_id), commander().get_required_update()}) {
      EXPECT_EQ(r.code, c.code);
      EXPECT_EQ(r.message, c.message);
    }
    EXPECT_EQ(open_firmware(), 0u);
    EXPECT_TRUE(lamp.quiet(50ms));
  }
}

TEST_F(Firmware, SecondRequestStartsOverWithOneDescriptor) {
  board.write(kFirmware, image(9000));
  LinkedLamp& lamp = old_lamp("02:00:00:00:00:01");
  ASSERT_TRUE(commander().update_lamp_firmware(lamp.detect_id).ok());
  ASSERT_TRUE(commander().continued_update_lamp_firmware(lamp.detect_id).ok());
  ASSERT_EQ(lamp.frames(3).size(), 3u);
  lamp.clear();

  LogCapture log;
  ASSERT_TRUE(commander().update_lamp_firmware(lamp.detect_id).ok());
  EXPECT_EQ(log.count("Commander: update already in progress for " +
                      std::to_string(lamp.detect_id) + ", closing the previous fd"),
            1u);
  EXPECT_EQ(open_firmware(), 1u);
  ASSERT_TRUE(commander().continued_update_lamp_firmware(lamp.detect_id).ok());
  std::vector<ReceivedFrame> got = lamp.frames(3);
  ASSERT_EQ(got.size(), 3u);
  expect_offer(got[0], 9000);
  got.erase(got.begin());
  std::string received;
  EXPECT_EQ(chunks(got, received), (std::vector<uint32_t>{4096, 4096}));
  EXPECT_EQ(received, image(9000).substr(0, 8192));  // from the start again
}

// The file is opened once: the lamp gets exactly the bytes the offer
// announced, whatever happens to the file during the transfer.
TEST_F(Firmware, FileChangedDuringTheTransferDoesNotChangeWhatIsSent) {
  const std::string original = image(9000);
  const std::string other(20000, 'x');
  const struct {
    const char* name;
    std::function<void()> change;
    std::string expected;  // the bytes the lamp receives
  } cases[] = {
      // Rewritten in place, longer: the transfer still ends at the size offered.
      {"rewritten", [&] { board.write(kFirmware, other); }, other.substr(0, 9000)},
      // Another file renamed over it: the open one is still read.
      {"replaced",
       [&] {
         const std::string host = board.write("/etc/lamp_firmware/firmware.new", other);
         ASSERT_EQ(::rename(host.c_str(), board.path(kFirmware).c_str()), 0);
       },
       original},
  };
  uint32_t mac = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board.write(kFirmware, original);
    LinkedLamp& lamp = old_lamp("02:00:00:00:00:0" + std::to_string(++mac));
    ASSERT_TRUE(commander().update_lamp_firmware(lamp.detect_id).ok());
    c.change();
    for (int report = 0; report < 2; ++report) {
      ASSERT_TRUE(commander().continued_update_lamp_firmware(lamp.detect_id).ok());
    }
    std::vector<ReceivedFrame> got = lamp.frames(5);
    ASSERT_EQ(got.size(), 5u);
    expect_offer(got[0], 9000);
    got.erase(got.begin());
    std::string received;
    EXPECT_EQ(chunks(got, received), (std::vector<uint32_t>{4096, 4096, 808, kEnd}));
    EXPECT_EQ(received.substr(0, 4096), original.substr(0, 4096));  // sent before the change
    EXPECT_EQ(received.substr(4096), c.expected.substr(4096));
    EXPECT_TRUE(lamp.quiet());
  }
}

TEST_F(Firmware, RestartThatFailsAfterItsOfferEndsTheOpenTransfer) {
  board.write(kFirmware, image(9000));
  LinkedLamp& lamp = old_lamp("02:00:00:00:00:01");
  ASSERT_TRUE(commander().update_lamp_firmware(lamp.detect_id).ok());
  ASSERT_EQ(lamp.frames(2).size(), 2u);
  lamp.clear();

  // The lamp stops reading and the station's socket buffer is the smallest
  // there is: the offer still fits, the chunk behind it no longer does. The
  // connection's one ping (sent when it started, but perhaps late) must not
  // be what fills the buffer.
  for (auto until = std::chrono::steady_clock::now() + 5s;
       lamp.pings() == 0 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(lamp.pings(), 1u);
  lamp.hold_reading(true);
  const int smallest = 1;
  ASSERT_EQ(::setsockopt(lamp.station_fd, SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest), 0);
  timing().lamp_send_deadline = 1s;  // room for the offer on a busy machine
  Result<> restart = commander().update_lamp_firmware(lamp.detect_id);
  EXPECT_EQ(restart.code, SYSTEM_ERROR);
  // The chunk's frame goes out in one write; how much of it the buffer
  // took before the time ran out decides which part is named.
  EXPECT_TRUE(restart.message == "header send: Connection timed out" ||
              restart.message == "payload send: Connection timed out")
      << restart.message;
  lamp.hold_reading(false);
  std::vector<ReceivedFrame> got = lamp.frames(1);
  ASSERT_EQ(got.size(), 1u);
  expect_offer(got[0], 9000);

  // The lamp was told to start over: the old transfer must not go on.
  EXPECT_EQ(open_firmware(), 0u);
  Result<> next = commander().continued_update_lamp_firmware(lamp.detect_id);
  EXPECT_EQ(next.message, "no context found.");
}

TEST_F(Firmware, ContinuationForALampThatIsGoneEndsTheTransfer) {
  board.write(kFirmware, image(9000));
  const struct {
    const char* name;
    std::function<void(DeviceElementLinker&, LinkedLamp&)> lose;
    const char* message;
  } cases[] = {
      {"connection gone", [](DeviceElementLinker&, LinkedLamp& l) { l.connection.reset(); },
       "connection is disconnected."},
      {"lamp unregistered",
       [](DeviceElementLinker& r, LinkedLamp& l) { r.unregister_device_by_id(l.detect_id); }, ""},
  };
  uint32_t mac = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkedLamp& lamp = old_lamp("02:00:00:00:00:0" + std::to_string(++mac));
    ASSERT_TRUE(commander().update_lamp_firmware(lamp.detect_id).ok());
    ASSERT_EQ(open_firmware(), 1u);
    c.lose(station.registry, lamp);
    Result<> r = commander().continued_update_lamp_firmware(lamp.detect_id);
    EXPECT_EQ(r.code, NOT_FOUND);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(open_firmware(), 0u);
    EXPECT_EQ(commander().continued_update_lamp_firmware(lamp.detect_id).message,
              "no context found.");
  }
}

TEST_F(Firmware, TransfersOfLampsNoLongerRegisteredAreReleased) {
  board.write(kFirmware, image(9000));
  LinkedLamp& gone = old_lamp("02:00:00:00:00:01");
  LinkedLamp& other = old_lamp("02:00:00:00:00:02", 2);
  ASSERT_TRUE(commander().update_lamp_firmware(gone.detect_id).ok());
  // It reconnects under a new detect id; the old one is never continued.
  station.registry.unregister_device_by_id(gone.detect_id);
  EXPECT_EQ(open_firmware(), 1u);
  EXPECT_EQ(commander().cancel_update_lamp_firmware(other.detect_id).message, "no context found.");
  EXPECT_EQ(open_firmware(), 0u);
}

TEST_F(Firmware, CancelForgetsTheTransferWithoutAFrame) {
  board.write(kFirmware, image(9000));
  LinkedLamp& lamp = old_lamp("02:00:00:00:00:01");
  ASSERT_TRUE(commander().update_lamp_firmware(lamp.detect_id).ok());
  ASSERT_EQ(lamp.frames(2).size(), 2u);
  lamp.clear();
  EXPECT_TRUE(commander().cancel_update_lamp_firmware(lamp.detect_id).ok());
  EXPECT_EQ(open_firmware(), 0u);
  for (const Result<>& r : {commander().cancel_update_lamp_firmware(lamp.detect_id),
                            commander().continued_update_lamp_firmware(lamp.detect_id)}) {
    EXPECT_EQ(r.code, NOT_FOUND);
    EXPECT_EQ(r.message, "no context found.");
  }
  EXPECT_TRUE(lamp.quiet());
}

TEST_F(Firmware, OfferGoesToEveryLinkedLampAndThePhraseNowhereElse) {
  board.write(kFirmware, image(300));
  EXPECT_EQ(commander().get_required_update().message, "No connection found");
  LinkedLamp& a = old_lamp("02:00:00:00:00:01");
  LinkedLamp& b = station.add_lamp("02:00:00:00:00:02", 2);  // current lamps are offered too
  LinkedLamp& gone = old_lamp("02:00:00:00:00:03", 3);
  gone.connection.reset();

  LogCapture log;
  testing::internal::CaptureStdout();
  Result<> r = commander().get_required_update();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(out, "lamp firmware_size: 300\nlamp firmware_size: 300\nlamp firmware_size: 300\n");
  for (LinkedLamp* lamp : {&a, &b}) {
    std::vector<ReceivedFrame> got = lamp->frames(1);
    ASSERT_EQ(got.size(), 1u);
    expect_offer(got[0], 300);
    // 300 little-endian right after the 17-byte version field.
    EXPECT_EQ(Bytes(got[0].payload.begin() + 17, got[0].payload.begin() + 21),
              Bytes({0x2C, 0x01, 0x00, 0x00}));
  }
  ASSERT_TRUE(commander().update_lamp_firmware(a.detect_id).ok());
  for (const LogLine& line : log.lines()) {
    EXPECT_EQ(line.text.find(kPhrase), std::string::npos) << line.text;
  }

  board.remove(kFirmware);
  Result<> missing = commander().get_required_update();
  EXPECT_EQ(missing.code, NOT_FOUND);
  EXPECT_EQ(missing.message, "firmware file not found.");
}

TEST_F(Firmware, WithoutAPhraseNothingIsOffered) {
  board.write(kFirmware, image(300));
  LinkedLamp& lamp = old_lamp("02:00:00:00:00:01");
  commander().set_firmware_pass_phrase("");
  testing::internal::CaptureStdout();
  for (const Result<>& r :
       {commander().get_required_update(), commander().update_lamp_firmware(lamp.detect_id)}) {
    EXPECT_EQ(r.code, FAILURE);
    EXPECT_EQ(r.message, "firmware pass phrase not set");
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(open_firmware(), 0u);
  EXPECT_TRUE(lamp.quiet());
}

}  // namespace
