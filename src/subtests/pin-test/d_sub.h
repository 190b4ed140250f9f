// D-SUB pin test: drives a pattern through the test fixture on the RS-485
// line, reads each of the 16 connector lines back through the board's GPIO
// inputs, and tells the fixture the result and which lines failed.
//
// Two threads: the caller's (queries, checks, result) and the serial
// receive thread, which runs d_sub_get_rx_data. They share only the two
// atomic flags below.
#pragma once

#include <stdint.h>

#include <atomic>

#include "dsub_frame.h"

#define D_SUB_LINES 16
// A line that reads 0 when driven and 1 when released sets its bit in both.
#define D_SUB_ALL_LINES 0xFFFF

typedef struct d_sub_pin {
  int index;  // connector line, 0-15
  int gpio;   // sense input
  int value;  // not read
} d_sub_pin;

extern const d_sub_pin g_d_sub_pin[D_SUB_LINES];

// The last valid frame from the fixture (receive thread only).
extern dsub_frame g_pcba_cmd;
// 1 once the fixture answered ready.
extern std::atomic<int> is_d_sub_test_dev_ready;
// 1 after a check; back to 0 when the fixture asks for a recheck.
extern std::atomic<int> d_sub_test_stop;

// What a check needs of the outside world; tests put their own in.
typedef struct d_sub_io {
  int (*send)(void* ctx, int cmd, int data);  // one frame to the fixture
  int (*read)(void* ctx, int gpio);           // a sense line, 0 when it cannot be read
  void (*delay_ms)(void* ctx, int ms);        // settling wait
  void* ctx;
} d_sub_io;

// The real port, GPIO inputs and sleep.
extern const d_sub_io d_sub_board_io;

int d_sub_init(void);
void d_sub_deinit(void);
int d_sub_send(int cmd, int data);
int d_sub_get_dev_is_ready(void);
void d_sub_check_dev_is_ready(int code);
void d_sub_recheck_handle(void);
void d_sub_get_rx_data(const uint8_t* buffer, int length);
void d_sub_handle(void);
// One full check on the board; 0 pass, -1 fail.
int d_sub_check_pin(void);
// The same check through `io`.
int d_sub_check_pin_io(const d_sub_io* io);
int digitalRead(int gpio);
void d_sub_delay_ms(int ms);

// The program: the ready handshake, checks on request, and in single-run
// mode the exit status of the first check (0 pass, 1 fail). Without
// single-run mode it does not return.
int d_sub_run(bool single);
// Whether the command line asks for single-run mode (first argument "1").
bool d_sub_single_run(int argc, const char* const* argv);
