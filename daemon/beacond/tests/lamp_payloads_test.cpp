/*
 * Tests the encoders in lamp_payloads.h against fixed byte layouts: three-byte UHF slots and how
 * they are packed into and read back from the slot area, the whole UHF child payload, the lamp-id
 * range base, the luminous frame in its raw and simple forms, and the set-parent, required-update
 * and firmware-chunk payloads. Builders are called with known inputs, and the expected bytes are
 * written out in full. Buffers are often pre-filled with 0xEE so that any byte the builder does
 * not write shows up in the comparison.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "lamp_payloads.h"
#include "wire_protocol.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a pattern with every field set, so that each test case fits on one line; the colour
// channels are plain uint32 values and may exceed 255.
qx7::SimpleLuminousPattern simple(uint32_t mode, uint32_t value, uint32_t r, uint32_t g, uint32_t b) {
  qx7::SimpleLuminousPattern s;
  s.set_mode(mode);
  s.set_value(value);
  s.mutable_color()->set_red(r);
  s.mutable_color()->set_green(g);
  s.mutable_color()->set_blue(b);
  return s;
}

// The cases show the layout: for mode 128 the first byte is 0x80 combined with the value (5 gives
// 0x85), while other modes put only the mode there and drop the value (3 with 99 gives 0x03). Each
// colour keeps only its bits 4..7: red 255 becomes the low nibble F of byte 1, green 128 becomes
// its high nibble 8, and blue 16 becomes 0x01 in byte 2.
TEST(UhfSlots, Encoding) {
  struct Case {
    qx7::SimpleLuminousPattern in;
    UhfSlot out;
  };
  // Has a mode but no colour sub-message, so the colour bytes must come out as zero rather than
  // failing.
  qx7::SimpleLuminousPattern no_color;
  no_color.set_mode(7);
  const Case cases[] = {
      {simple(3, 99, 255, 128, 16), {0x03, 0x8F, 0x01}},
      {simple(128, 5, 0, 0, 0), {0x85, 0x00, 0x00}},
      {simple(128, 200, 0, 0, 0), {0xC8, 0x00, 0x00}},
      {simple(128, 3, 0, 255, 0), {0x83, 0xF0, 0x00}},
      {simple(0x1FF, 0, 0x1F0, 0, 0), {0xFF, 0x0F, 0x00}},  // low 8 bits; colour bits 4..7
      {no_color, {0x07, 0x00, 0x00}},
      {qx7::SimpleLuminousPattern(), {0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode_uhf_slot(c.in), c.out) << c.in.ShortDebugString();
  }
}

// Slot 0 and slot 1 both land in the first five bytes, so each five-byte group holds two slots.
// Filling every slot with the same pattern must therefore repeat one five-byte group across the
// whole area.
TEST(UhfSlots, PackingMatchesTheBitString) {
  std::array<uint8_t, kUhfSlotAreaSize> area{};
  pack_uhf_slot(area.data(), encode_uhf_slot(simple(1, 0, 0, 0, 0)), 0);
  pack_uhf_slot(area.data(), encode_uhf_slot(simple(128, 5, 255, 255, 255)), 1);
  EXPECT_EQ(Bytes(area.begin(), area.begin() + 5), (Bytes{0x01, 0x00, 0x50, 0xF8, 0xFF}));

  std::array<uint8_t, kUhfSlotAreaSize> all{};
  for (unsigned i = 0; i < kUhfSlotCount; ++i) {
    pack_uhf_slot(all.data(), encode_uhf_slot(simple(1, 0, 0, 0, 0)), i);
  }
  Bytes expected;
  for (int k = 0; k < 8; ++k) expected.insert(expected.end(), {0x01, 0x00, 0x10, 0x00, 0x00});
  EXPECT_EQ(Bytes(all.begin(), all.end()), expected);
}

// Each pattern uses only colour bits 4..7, which is all that a slot keeps, so the unpacked colours
// can be compared directly with the inputs. Mode 128 on every third slot exercises both forms of
// the first byte.
TEST(UhfSlots, UnpackReadsBackEverySlot) {
  std::array<uint8_t, kUhfSlotAreaSize> area{};
  std::vector<qx7::SimpleLuminousPattern> in;
  for (unsigned i = 0; i < kUhfSlotCount; ++i) {
    in.push_back(simple(i % 3 == 0 ? 128 : i, i * 7, (i * 37) & 0xF0, (i * 91) & 0xF0, (i * 53) & 0xF0));
    pack_uhf_slot(area.data(), encode_uhf_slot(in.back()), i);
  }
  for (unsigned i = 0; i < kUhfSlotCount; ++i) {
    SimpleLuminous out;
    // Set before unpacking and checked afterwards: unpacking must fill the pattern fields and
    // leave lamp_id untouched.
    out.lamp_id = 42;
    unpack_uhf_slot(area.data(), i, out);
    UhfSlot slot = encode_uhf_slot(in[i]);
    EXPECT_EQ(out.mode, slot[0]) << i;
    EXPECT_EQ(out.value, slot[0] & 0x7Fu) << i;
    EXPECT_EQ(out.red, in[i].color().red()) << i;
    EXPECT_EQ(out.green, in[i].color().green()) << i;
    EXPECT_EQ(out.blue, in[i].color().blue()) << i;
    EXPECT_EQ(out.lamp_id, 42u);
  }
}

TEST(UhfSlots, WholePayloadTagAndRange) {
  qx7::SimpleLuminousPattern on = simple(2, 0, 0x10, 0x20, 0x30);
  // A null entry packs as an all-zero slot; only slot 1 is given a pattern.
  const qx7::SimpleLuminousPattern* slots[kUhfSlotCount] = {};
  slots[1] = &on;
  std::array<uint8_t, kUpdateUhfChildPayloadSize> p;
  // The 0xEE fill checks that the builder writes every byte; the zeros expected from byte 9
  // onwards prove it.
  p.fill(0xEE);
  build_update_uhf_child_payload(p.data(), 3, slots);
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 9), (Bytes{'v', 'e', 'x', 0xF3, 0, 0, 0x20, 0x10, 0x32}));
  EXPECT_EQ(Bytes(p.begin() + 9, p.end()), Bytes(35, 0));
  UhfTag tag = parse_uhf_tag(p.data());
  EXPECT_EQ(tag.letters, "vex");
  EXPECT_EQ(tag.range_type, 3u);
}

// Types 1 to 8 map to bases 16 apart (type 3 gives 32). Any other type returns false and leaves
// the output at its 0xAA sentinel.
TEST(LampPayloads, RangeBase) {
  for (uint32_t type = 1; type <= 8; ++type) {
    uint8_t base = 0xAA;
    EXPECT_TRUE(lamp_id_range_base(type, base));
    EXPECT_EQ(base, (type - 1) * 16);
  }
  for (uint32_t type : {0u, 9u, 0xFFFFFFFFu}) {
    uint8_t base = 0xAA;
    EXPECT_FALSE(lamp_id_range_base(type, base));
    EXPECT_EQ(base, 0xAA);
  }
}

// Raw bytes run 1, 2, … n, so each data byte shows its own position. The simple pattern is also
// set, so a test can tell which of the two forms was encoded.
qx7::LuminousPattern raw_pattern(size_t n) {
  qx7::LuminousPattern p;
  std::string data;
  for (size_t i = 0; i < n; ++i) data.push_back(static_cast<char>(i + 1));
  p.set_data(data);
  *p.mutable_simple() = simple(9, 4, 1, 2, 3);
  return p;
}

// The frame is 191 bytes in every case: a 4-byte lamp id, then the data area from byte 4 to byte
// 186, then a 4-byte length at 187. With 184 raw bytes, one more than fits, the data is truncated
// to 183, the length reads 183 and a warning goes to stderr. Inputs that fit must log nothing.
TEST(LampPayloads, LuminousPatternPayload) {
  struct Case {
    size_t raw;
    uint32_t length;
    bool warns;
  };
  for (const Case& c : {Case{0, 0, false}, Case{4, 4, false}, Case{183, 183, false}, Case{184, 183, true}}) {
    testing::internal::CaptureStderr();
    LuminousFrame f = build_luminous_frame(0x0102, raw_pattern(c.raw), 1);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(f.type, kFrameLuminousPattern);
    ASSERT_EQ(f.size, 191u);
    // Lamp id 0x0102 is written little-endian as 02 01 00 00.
    EXPECT_EQ(Bytes(f.payload.begin(), f.payload.begin() + 4), (Bytes{0x02, 0x01, 0, 0}));
    for (size_t i = 0; i < kLuminousDataSize; ++i) {
      EXPECT_EQ(f.payload[4 + i], i < c.length ? i + 1 : 0) << "data byte " << i;
    }
    EXPECT_EQ(Bytes(f.payload.begin() + 187, f.payload.end()),
              (Bytes{static_cast<uint8_t>(c.length), 0, 0, 0}));
    if (c.warns) {
      EXPECT_NE(log.find("luminous pattern too long (184 bytes), truncated to 183"), std::string::npos) << log;
    } else {
      EXPECT_EQ(log, "");
    }
  }
}

// The simple frame is 15 bytes: the lamp id and the mode as little-endian 32-bit values, then red,
// green and blue as one byte each, then the value as a 32-bit value. In the second case the raw
// bytes are present, yet connection type 2 still selects the simple form (mode 9, colours 1 2 3,
// value 4).
TEST(LampPayloads, SimpleFormIsChosenWithoutRawBytesOrForConnectionType2) {
  qx7::LuminousPattern no_raw;
  *no_raw.mutable_simple() = simple(0x01020304, 0x0A0B0C0D, 255 + 256, 128, 16);
  qx7::LuminousPattern no_color;
  no_color.mutable_simple()->set_mode(5);
  struct Case {
    qx7::LuminousPattern pattern;
    uint32_t connection_type;
    Bytes expected;
  };
  const Case cases[] = {
      {no_raw, 1, {7, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 0xFF, 0x80, 0x10, 0x0D, 0x0C, 0x0B, 0x0A}},
      {raw_pattern(5), 2, {7, 0, 0, 0, 9, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0}},
      {no_color, 1, {7, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {qx7::LuminousPattern(), 0, {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    LuminousFrame f = build_luminous_frame(7, c.pattern, c.connection_type);
    EXPECT_EQ(f.type, kFrameSimpleLuminous);
    ASSERT_EQ(f.size, 15u);
    EXPECT_EQ(Bytes(f.payload.begin(), f.payload.begin() + 15), c.expected) << c.pattern.ShortDebugString();
    // Decoding must read back the lamp id written by the builder.
    SimpleLuminous back = SimpleLuminous::decode(f.payload.data());
    EXPECT_EQ(back.lamp_id, 7u);
  }
}

// The set-parent payload holds the 17-character MAC, a NUL at 17 and the flag at 18. The
// required-update payload holds the version NUL-padded over 17 bytes, the size 300 (0x012C)
// little-endian at 17, the 15-character text at 21, and zeros up to byte 278. The firmware chunk
// stores its length little-endian right after a 4096-byte data area.
TEST(LampPayloads, SetParentAndFirmwarePayloads) {
  std::array<uint8_t, kSetParentPayloadSize> sp;
  sp.fill(0xEE);
  fill_set_parent_payload(sp.data(), "02:00:00:00:00:0a", true);
  EXPECT_EQ(std::string(sp.begin(), sp.begin() + 17), "02:00:00:00:00:0a");
  EXPECT_EQ(sp[17], 0);
  EXPECT_EQ(sp[18], 1);

  std::array<uint8_t, kRequiredUpdatePayloadSize> ru;
  ru.fill(0xEE);
  fill_required_update_payload(ru.data(), "1.4.1", 300, "abcdefghijklmno");
  EXPECT_EQ(Bytes(ru.begin(), ru.begin() + 17), (Bytes{'1', '.', '4', '.', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(ru.begin() + 17, ru.begin() + 21), (Bytes{0x2C, 0x01, 0x00, 0x00}));
  EXPECT_EQ(std::string(ru.begin() + 21, ru.begin() + 36), "abcdefghijklmno");
  EXPECT_EQ(Bytes(ru.begin() + 36, ru.end()), Bytes(242, 0));

  std::array<uint8_t, kFirmwareChunkPayloadSize> chunk{};
  set_firmware_chunk_length(chunk.data(), 4096);
  EXPECT_EQ(Bytes(chunk.begin() + 4096, chunk.end()), (Bytes{0x00, 0x10, 0x00, 0x00}));
}

}  // namespace
