// The simulator's side of the wire, checked against literal bytes.
#include "sim_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace lampsim;
using Bytes = std::vector<uint8_t>;

// A lamp frame is a 28-byte header followed by the payload. The header holds the type at byte 0,
// the argument at byte 4 and the payload size at byte 8, each little-endian; for example, 999 is
// 0x03E7, stored as E7 03.
TEST(SimFrames, LampFramesAreHeaderPlusPayload) {
  Bytes ping(28, 0);
  ping[0] = 0xE7;  // 999
  ping[1] = 0x03;
  EXPECT_EQ(lamp_frame(999, 0, {}), ping);

  // Type 15 is 0x0F and argument 37 is 0x25.
  Bytes progress = {0x0F, 0, 0, 0, 0x25, 0, 0, 0, 0, 0, 0, 0};
  progress.resize(28, 0);
  EXPECT_EQ(lamp_frame(15, 37, {}), progress);

  // The size field at byte 8 counts the 3 payload bytes.
  Bytes forget = {0x28, 0, 0, 0, 0, 0, 0, 0, 0x03, 0, 0, 0};
  forget.resize(28, 0);
  forget.insert(forget.end(), {'a', 'b', 'c'});
  EXPECT_EQ(lamp_frame(40, 0, {'a', 'b', 'c'}), forget);

  // A declared size may lie (to test the station's limits).
  Bytes lying = lamp_frame(999, 0, {}, 33);
  EXPECT_EQ(Bytes(lying.begin() + 8, lying.begin() + 12), (Bytes{0x21, 0, 0, 0}));
}

TEST(SimFrames, AnnounceAndBindRecords) {
  LampConfig c;
  std::string error;
  ASSERT_TRUE(parse_lamp_spec("l1:id=3,mac=02:00:00:00:00:01,lla=fe80::11,type=2,parent=1,extra=5", c, error))
      << error;
  // In the 94-byte record, the first argument goes to byte 0, extra=5 to byte 4 and id to byte 8.
  // The lla text starts at byte 12 and the mac at byte 59, type is at 77 and parent at 81. The
  // default version "1.4.1" fills bytes 82 onward.
  DiscoveryRecord r = make_lamp_discovery_record(3, LampRecord::make(c.fields()));
  Bytes expected(94, 0);
  expected[0] = 3;
  expected[4] = 5;
  expected[8] = 3;
  const std::string lla = "fe80::11", mac = "02:00:00:00:00:01", version = "1.4.1";
  std::copy(lla.begin(), lla.end(), expected.begin() + 12);
  std::copy(mac.begin(), mac.end(), expected.begin() + 59);
  expected[77] = 2;
  expected[81] = 1;
  std::copy(version.begin(), version.end(), expected.begin() + 82);
  EXPECT_EQ(Bytes(r.bytes.begin(), r.bytes.end()), expected);

  // Old firmware: no version (and only 82 bytes go out).
  ASSERT_TRUE(parse_lamp_spec("l2:id=3,mac=m,old=1", c, error));
  EXPECT_EQ(LampRecord::make(c.fields()).firmware_version(), "");
}

TEST(SimFrames, LampSpecs) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Cases show that a missing mac, a missing or "*" name, a negative or overflowing id, an unknown
  // key and a parent given without a type are all rejected. Every rejection must come with an
  // error text.
  const Case cases[] = {
      {"a:id=1,mac=m", true},         {"a:id=0x10,mac=m,announce=0", true},
      {"a:mac=m,lla=fe80::5", true},  {"a:id=1", false},
      {"id=1,mac=m", false},          {":id=1,mac=m", false},
      {"*:id=1,mac=m", false},        {"a:id=-1,mac=m", false},
      {"a:id=1,mac=m,parent=2", false}, {"a:id=1,mac=m,colour=red", false},
      {"a:id=99999999999,mac=m", false},
  };
  for (const Case& c : cases) {
    LampConfig out;
    std::string error;
    EXPECT_EQ(parse_lamp_spec(c.text, out, error), c.ok) << c.text << ": " << error;
    if (!c.ok) {
      EXPECT_NE(error, "") << c.text;
    }
  }
  LampConfig out;
  std::string error;
  // The id takes hex (0x10 becomes 16), and lla defaults to "auto" when not given.
  ASSERT_TRUE(parse_lamp_spec("x:id=0x10,mac=m,announce=0,version=2.0.0", out, error));
  EXPECT_EQ(out.lamp_id, 16u);
  EXPECT_EQ(out.announce_ms, 0u);
  EXPECT_EQ(out.version, "2.0.0");
  EXPECT_EQ(out.lla, "auto");
}

TEST(SimFrames, Payloads) {
  // Hex digits may be in either case and "text:" takes the rest literally. An odd number of digits
  // or a non-hex character gives no value, while empty text gives an empty payload.
  EXPECT_EQ(parse_payload("0aFF10"), (Bytes{0x0A, 0xFF, 0x10}));
  EXPECT_EQ(parse_payload("text:ab c"), (Bytes{'a', 'b', ' ', 'c'}));
  EXPECT_EQ(parse_payload(""), Bytes{});
  EXPECT_FALSE(parse_payload("abc").has_value());
  EXPECT_FALSE(parse_payload("zz").has_value());
}

TEST(SimFrames, StationFrameDescriptions) {
  struct Case {
    uint32_t type;
    Bytes payload;
    std::string text;
  };
  // Fields sit at fixed offsets. In this payload the version starts at byte 0, file_size at byte
  // 17 (0x012C = 300), and the pass phrase at byte 21, whose 15 'p's give length 15. A chunk's
  // length is at byte 4096 (0x64 = 100).
  Bytes required(278, 0);
  required[0] = '1', required[1] = '.', required[2] = '4', required[3] = '.', required[4] = '1';
  required[17] = 0x2C, required[18] = 0x01;
  for (int i = 0; i < 15; ++i) required[21 + i] = 'p';
  Bytes chunk(4100, 0);
  chunk[4096] = 0x64;
  // Byte 0 holds lamp_id 9 and byte 187 holds length 2, so only the first two data bytes from byte
  // 4 are shown, as "abcd".
  Bytes luminous(191, 0);
  luminous[0] = 9;
  luminous[4] = 0xAB, luminous[5] = 0xCD;
  luminous[187] = 2;
  Bytes simple = {7, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0x80, 0x10, 5, 0, 0, 0};
  Bytes uhf(44, 0);
  uhf[0] = 'v', uhf[1] = 'e', uhf[2] = 'x', uhf[3] = 0xF1;
  Bytes slots = {0x01, 0x00, 0x50, 0xF8, 0xFF};
  std::copy(slots.begin(), slots.end(), uhf.begin() + 4);
  Bytes parent(19, 0);
  parent[0] = 'm', parent[18] = 1;
  std::string uhf_text = "tag=vex range=1 slots=01:000000,85:f0f0f0";
  for (int i = 2; i < 16; ++i) uhf_text += ",00:000000";
  const Case cases[] = {
      {20, required, "version=1.4.1 file_size=300 pass_phrase_length=15"},
      {21, chunk, "length=100"},
      {26, luminous, "lamp_id=9 length=2 data=abcd"},
      {28, simple, "lamp_id=7 mode=1 rgb=255,128,16 value=5"},
      {29, uhf, uhf_text},
      {30, parent, "mac=m parent=1"},
      {998, {}, ""},
      {28, {1, 2, 3}, "payload=010203"},  // wrong size: shown raw
      {77, {0xEE}, "payload=ee"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe_station_frame(c.type, c.payload.data(), c.payload.size()), c.text) << c.type;
  }
}

TEST(SimFrames, FirmwareReassembly) {
  FirmwareImage image;
  // begin(8) declares an 8-byte image. add_chunk returns a percentage: 3 of 8 bytes is 3*100/8 =
  // 37.5, truncated to 37.
  image.begin(8);
  Bytes chunk(4100, 0);
  chunk[0] = 'a', chunk[1] = 'b', chunk[2] = 'c';
  chunk[4096] = 3;
  EXPECT_EQ(image.add_chunk(chunk.data(), chunk.size()), 37u);  // 3 of 8 bytes
  EXPECT_EQ(image.size(), 3u);
  EXPECT_EQ(image.sha256_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A chunk whose length is 0 adds nothing, so the percentage stays at 37.
  chunk[4096] = 0;
  EXPECT_EQ(image.add_chunk(chunk.data(), chunk.size()), 37u);
  image.reset();
  image.begin(0);
  EXPECT_EQ(image.size(), 0u);
  EXPECT_EQ(image.sha256_hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // An absurd length field is capped at the chunk's data size.
  chunk[4097] = 0x10;
  image.add_chunk(chunk.data(), chunk.size());
  EXPECT_EQ(image.size(), 4096u);
}

}  // namespace
