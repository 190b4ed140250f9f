/*
 * Converts one fixture frame to and from its 8 wire bytes. Head, cmd, data and tail are
 * little-endian 16-bit words at offsets 0, 2, 4 and 6.
 */
#include "dsub_frame.h"

namespace {

uint16_t word_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void put_word(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value & 0xFF);
  p[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

extern "C" void dsub_frame_encode(uint16_t cmd, uint16_t data, uint8_t out[DSUB_FRAME_SIZE]) {
  put_word(out, DSUB_FRAME_HEAD);
  put_word(out + 2, cmd);
  put_word(out + 4, data);
  put_word(out + 6, DSUB_FRAME_TAIL);
}

extern "C" int dsub_frame_parse(const uint8_t* buffer, size_t length, dsub_frame* out) {
  if (buffer == nullptr || out == nullptr || length < DSUB_FRAME_SIZE) return -1;
  dsub_frame frame;
  frame.head = word_at(buffer);
  frame.cmd = word_at(buffer + 2);
  frame.data = word_at(buffer + 4);
  frame.tail = word_at(buffer + 6);
  // Out is written only after both checks pass, so a rejected chunk leaves the caller's frame
  // untouched.
  if (frame.head != DSUB_FRAME_HEAD || frame.tail != DSUB_FRAME_TAIL) return -1;
  *out = frame;
  return 0;
}
