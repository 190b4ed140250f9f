// Fixture frames on the wire: byte order, and which chunks are taken.
#include "dsub_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Encodes each case and compares all 8 bytes, then parses them back to check that the round trip
// keeps cmd and data; for example, data 0x55AA goes out as AA 55.
TEST(DsubFrame, EncodesLittleEndianWords) {
  struct Case {
    uint16_t cmd, data;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {0, 0, {0x1A, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x2A}},
      {0, 0x55AA, {0x1A, 0xFF, 0x00, 0x00, 0xAA, 0x55, 0xFF, 0x2A}},
      {1, 0x8001, {0x1A, 0xFF, 0x01, 0x00, 0x01, 0x80, 0xFF, 0x2A}},
      {4, 1, {0x1A, 0xFF, 0x04, 0x00, 0x01, 0x00, 0xFF, 0x2A}},
  };
  for (const Case& c : cases) {
    uint8_t out[DSUB_FRAME_SIZE];
    dsub_frame_encode(c.cmd, c.data, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + DSUB_FRAME_SIZE), c.bytes) << "cmd " << c.cmd;
    dsub_frame back;
    ASSERT_EQ(dsub_frame_parse(out, sizeof out, &back), 0);
    EXPECT_EQ(back.cmd, c.cmd);
    EXPECT_EQ(back.data, c.data);
  }
}

// The parse looks only at offsets 0-7, so later bytes are ignored. A frame shifted by one byte
// fails because its head no longer sits at offset 0.
TEST(DsubFrame, TakesOnlyTheFirstEightBytesOfAWellFormedChunk) {
  struct Case {
    const char* what;
    std::vector<uint8_t> chunk;
    int rc;
    uint16_t cmd, data;
  };
  const Case cases[] = {
      {"ready answer", {0x1A, 0xFF, 0x00, 0x00, 0xAA, 0x55, 0xFF, 0x2A}, 0, 0, 0x55AA},
      {"two frames: the first counts",
       {0x1A, 0xFF, 0x02, 0x00, 0x00, 0x00, 0xFF, 0x2A, 0x1A, 0xFF, 0x00, 0x00, 0xAA, 0x55, 0xFF, 0x2A},
       0, 2, 0},
      {"trailing noise", {0x1A, 0xFF, 0x02, 0x00, 0x34, 0x12, 0xFF, 0x2A, 0x00}, 0, 2, 0x1234},
      {"seven bytes", {0x1A, 0xFF, 0x02, 0x00, 0x00, 0x00, 0xFF}, -1, 0, 0},
      {"empty", {}, -1, 0, 0},
      {"head bytes swapped", {0xFF, 0x1A, 0x02, 0x00, 0x00, 0x00, 0xFF, 0x2A}, -1, 0, 0},
      {"tail bytes swapped", {0x1A, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x2A, 0xFF}, -1, 0, 0},
      {"frame one byte late", {0x00, 0x1A, 0xFF, 0x02, 0x00, 0x00, 0x00, 0xFF, 0x2A}, -1, 0, 0},
  };
  for (const Case& c : cases) {
    // Filled with 0xDEAD, so a rejected chunk can be shown to leave the output untouched.
    dsub_frame frame = {0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD};
    EXPECT_EQ(dsub_frame_parse(c.chunk.data(), c.chunk.size(), &frame), c.rc) << c.what;
    if (c.rc == 0) {
      EXPECT_EQ(frame.head, DSUB_FRAME_HEAD) << c.what;
      EXPECT_EQ(frame.cmd, c.cmd) << c.what;
      EXPECT_EQ(frame.data, c.data) << c.what;
      EXPECT_EQ(frame.tail, DSUB_FRAME_TAIL) << c.what;
    } else {
      EXPECT_EQ(frame.cmd, 0xDEAD) << c.what << ": a dropped chunk leaves the frame alone";
    }
  }
  dsub_frame frame;
  // A null buffer is refused even with a length of 8.
  EXPECT_EQ(dsub_frame_parse(nullptr, 8, &frame), -1);
}

}  // namespace
