// The 8-byte frame spoken with the D-SUB test fixture, both directions:
// head 0xFF1A, cmd, data, tail 0x2AFF, each a little-endian 16-bit word.
//
// Kept free of any I/O so that it can be tested, and fuzzed, on its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DSUB_FRAME_SIZE 8
#define DSUB_FRAME_HEAD 0xFF1A
#define DSUB_FRAME_TAIL 0x2AFF

// Commands (who sends them in brackets).
#define DSUB_CMD_READY 0    // query (tester), answer (fixture)
#define DSUB_CMD_DRIVE 1    // drive mask (tester)
#define DSUB_CMD_RECHECK 2  // run another check (fixture)
#define DSUB_CMD_REPORT 3   // lines that did not read low when driven (tester)
#define DSUB_CMD_RESULT 4   // 1 pass, 0 fail (tester)

// Data of a ready answer from a fixture that is ready.
#define DSUB_READY_CODE 0x55AA

typedef struct dsub_frame {
  uint16_t head;
  uint16_t cmd;
  uint16_t data;
  uint16_t tail;
} dsub_frame;

// Writes the wire bytes of one frame into out.
void dsub_frame_encode(uint16_t cmd, uint16_t data, uint8_t out[DSUB_FRAME_SIZE]);

// Looks at the first 8 bytes of a received chunk only. 0 with *out filled
// when they are a frame with the right head and tail; -1 when the chunk is
// shorter than a frame (or NULL) or its head or tail is wrong.
int dsub_frame_parse(const uint8_t* buffer, size_t length, dsub_frame* out);

#ifdef __cplusplus
}
#endif
