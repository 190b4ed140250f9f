// A chunk read from the D-SUB fixture's serial line, parsed as a frame; a
// frame that parses encodes back to the same eight bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dsub_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dsub_frame frame;
  if (dsub_frame_parse(data, size, &frame) != 0) return 0;
  if (frame.head != DSUB_FRAME_HEAD || frame.tail != DSUB_FRAME_TAIL) abort();
  uint8_t again[DSUB_FRAME_SIZE];
  dsub_frame_encode(frame.cmd, frame.data, again);
  if (std::memcmp(again, data, DSUB_FRAME_SIZE) != 0) abort();
  return 0;
}
