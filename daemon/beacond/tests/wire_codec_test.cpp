/*
 * Checks the fixed byte layouts of wire_protocol.h in both directions where a decoder exists: the
 * bind reply, the 28-byte frame header and its builders, where each lamp-record field sits in a
 * bind discovery record, the station records, which datagram sizes are accepted, how text
 * termination cuts full fields, and the two frame-type tables. Expected bytes are spelled out in
 * full, so any change to a layout fails here first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire_protocol.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies up to n elements starting at from; n is clamped to what remains. from must not exceed
// c.size(), or the subtraction wraps.
template <typename C>
Bytes bytes_of(const C& c, size_t from = 0, size_t n = SIZE_MAX) {
  n = std::min(n, c.size() - from);
  return Bytes(c.begin() + from, c.begin() + from + n);
}

TEST(WireCodec, FixedStationMessages) {
  EXPECT_EQ(bytes_of(BindReply{}.encode()), (Bytes{0x0A, 0, 0, 0, 0, 0, 0, 0, 0x01}));

  // A ping is a bare 28-byte header: type 998 (0x03E6) little-endian in the first bytes and zeros
  // everywhere else.
  Bytes ping(28, 0);
  ping[0] = 0xE6;
  ping[1] = 0x03;
  EXPECT_EQ(bytes_of(make_frame_header(kFramePing, 0).encode()), ping);

  const uint8_t reply[] = {0x0A, 0, 0, 0, 0, 0, 0, 0, 0x01};
  EXPECT_EQ(BindReply::decode(reply), BindReply{});
}

TEST(WireCodec, FrameHeaderFieldsAndBuilders) {
  // Type, arg and size are little-endian 32-bit values at 0, 4 and 8; bytes 12 to 27 are reserved
  // and stay zero.
  auto h = make_frame_header_with_arg(15, 37, 0x01020304).encode();
  EXPECT_EQ(bytes_of(h, 0, 12), (Bytes{15, 0, 0, 0, 37, 0, 0, 0, 0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(bytes_of(h, 12), Bytes(16, 0));

  // At most 16 bytes of text in the reserved area, NUL-padded; arg and size 0.
  auto t = make_frame_header_with_text(24, "abcdefghijklmnopqrst").encode();
  EXPECT_EQ(std::string(t.begin() + 12, t.end()), "abcdefghijklmnop");
  EXPECT_EQ(bytes_of(t, 4, 8), Bytes(8, 0));
  auto shorter = make_frame_header_with_text(24, "hi").encode();
  EXPECT_EQ(bytes_of(shorter, 12), (Bytes{'h', 'i', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  FrameHeader back = FrameHeader::decode(h.data());
  EXPECT_EQ(back.type, 15u);
  EXPECT_EQ(back.arg, 37u);
  EXPECT_EQ(back.payload_size, 0x01020304u);
}

// The offsets follow from the field widths: the record type is at 0, extra at 4, lamp id at 8, the
// LLA takes 47 bytes from 12, the MAC 18 bytes from 59, the connection type sits at 77, parent at
// 81 and the firmware version from 82.
TEST(WireCodec, LampRecordOffsetsInABindRecord) {
  LampFields f;
  f.extra = 0xA1A2A3A4;
  f.lamp_id = 0x11223344;
  f.lamp_lla = "fe80::1";
  f.mac = "02:00:00:00:00:07";
  f.connection_type = 0x04030201;  // unaligned: bytes 77..80 of the record
  f.parent = 1;
  f.firmware_version = "1.4.1";
  DiscoveryRecord r = make_lamp_discovery_record(kRecordBind, LampRecord::make(f));
  const auto& b = r.bytes;
  EXPECT_EQ(bytes_of(b, 0, 4), (Bytes{10, 0, 0, 0}));
  EXPECT_EQ(bytes_of(b, 4, 4), (Bytes{0xA4, 0xA3, 0xA2, 0xA1}));
  EXPECT_EQ(bytes_of(b, 8, 4), (Bytes{0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 19), "fe80::1");
  EXPECT_EQ(bytes_of(b, 19, 40), Bytes(40, 0));
  EXPECT_EQ(std::string(b.begin() + 59, b.begin() + 76), "02:00:00:00:00:07");
  EXPECT_EQ(b[76], 0);
  EXPECT_EQ(bytes_of(b, 77, 4), (Bytes{0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(b[81], 1);
  EXPECT_EQ(bytes_of(b, 82, 6), (Bytes{'1', '.', '4', '.', '1', 0}));

  // Reading the record back through the accessors must return every field that went in.
  LampRecord lamp = r.lamp_record();
  EXPECT_EQ(lamp.extra(), f.extra);
  EXPECT_EQ(lamp.lamp_id(), f.lamp_id);
  EXPECT_EQ(lamp.lamp_lla(), f.lamp_lla);
  EXPECT_EQ(lamp.mac(), f.mac);
  EXPECT_EQ(lamp.connection_type(), f.connection_type);
  EXPECT_EQ(lamp.parent(), 1);
  EXPECT_EQ(lamp.firmware_version(), "1.4.1");
}

// The announce and the reply differ only in their leading record type, 1 against 2; each carries
// the LLA at byte 4 and is 94 bytes in total.
TEST(WireCodec, ImstationRecords) {
  DiscoveryRecord a = make_imstation_announce("fe80::abcd");
  DiscoveryRecord r = make_imstation_reply("fe80::abcd");
  EXPECT_EQ(bytes_of(a.bytes, 0, 4), (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(bytes_of(r.bytes, 0, 4), (Bytes{2, 0, 0, 0}));
  EXPECT_EQ(std::string(a.bytes.begin() + 4, a.bytes.begin() + 14), "fe80::abcd");
  EXPECT_EQ(bytes_of(a.bytes, 14), Bytes(80, 0));
  EXPECT_EQ(a.station_lla(), "fe80::abcd");
}

// Datagrams shorter than 82 bytes, where the firmware version starts, are refused. The version
// field holds at most 12 bytes (82 to 93), so 88 bytes yield 6 characters, and anything from 94
// bytes up yields 12, with the extra bytes of a 100-byte datagram ignored.
TEST(WireCodec, DatagramSizes) {
  Bytes d(100, 0);
  d[0] = 3;
  for (size_t i = 82; i < 100; ++i) d[i] = 'x';
  struct Case {
    size_t size;
    bool accepted;
    std::string version;
  };
  const Case cases[] = {{81, false, ""}, {82, true, ""}, {88, true, "xxxxxx"},
                        {94, true, std::string(12, 'x')}, {100, true, std::string(12, 'x')}};
  for (const Case& c : cases) {
    auto r = DiscoveryRecord::from_datagram(d.data(), c.size);
    ASSERT_EQ(r.has_value(), c.accepted) << c.size;
    if (!r) continue;
    EXPECT_EQ(r->record_type(), 3u);
    // Not yet terminated; the station's termination cuts the 12th byte.
    EXPECT_EQ(r->lamp_record().firmware_version(), c.version) << c.size;
    r->terminate_texts();
    EXPECT_EQ(r->lamp_record().firmware_version(), c.version.substr(0, 11)) << c.size;
  }
}

// Termination writes a NUL into the last byte of each text field, so an 18-byte MAC keeps 17
// characters and a 47-byte LLA keeps 46.
TEST(WireCodec, TextFieldsFilledToTheEndAreCutByTermination) {
  LampFields f;
  f.mac = std::string(18, 'm');
  f.lamp_lla = std::string(47, 'a');
  LampRecord r = LampRecord::make(f);
  EXPECT_EQ(r.mac(), std::string(18, 'm'));
  EXPECT_EQ(r.lamp_lla(), std::string(47, 'a'));
  r.terminate_texts();
  EXPECT_EQ(r.mac(), std::string(17, 'm'));
  EXPECT_EQ(r.lamp_lla(), std::string(46, 'a'));
  // Termination leaves the neighbouring fields alone.
  EXPECT_EQ(r.connection_type(), 0u);
}

// Frames the station sends and frames a lamp sends come from separate tables with no type in both.
// The station sizes agree with the builders tested elsewhere: 278 for a required update, 4100 for
// a 4096-byte firmware chunk plus its length, 191 and 15 for the two luminous forms. Types 0 and
// 17 are absent from the lamp table.
TEST(WireCodec, FrameTypeTables) {
  const std::vector<std::pair<uint32_t, uint32_t>> station = {
      {20, 278}, {21, 4100}, {22, 0}, {24, 0}, {26, 191}, {28, 15}, {29, 44}, {30, 19}, {998, 0}};
  for (const auto& [type, size] : station) {
    const FrameTypeInfo* info = find_station_frame(type);
    ASSERT_NE(info, nullptr) << type;
    EXPECT_EQ(info->payload_size, size) << type;
    EXPECT_EQ(find_lamp_frame(type), nullptr) << type;
  }
  for (uint32_t type : {11u, 12u, 13u, 14u, 15u, 16u, 40u, 999u}) {
    ASSERT_NE(find_lamp_frame(type), nullptr) << type;
    EXPECT_EQ(find_station_frame(type), nullptr) << type;
  }
  EXPECT_STREQ(find_lamp_frame(16)->name, "UpdateFirmware_Success");
  EXPECT_EQ(find_lamp_frame(0), nullptr);
  EXPECT_EQ(find_lamp_frame(17), nullptr);
}

}  // namespace
