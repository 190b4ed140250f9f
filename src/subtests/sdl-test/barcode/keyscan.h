// Barcode scanner input. A USB barcode scanner is a USB keyboard: the scanner
// thread finds such devices through libudev (at start and as they come and
// go), reads their key events from the evdev nodes through epoll, turns key
// codes into characters and runs the scan state machine: a first scan, a
// confirming second scan, and in burn mode the write of the value into the
// key store.
//
// The state, the scan buffers and the length are shared with the page under
// `lock`; everything else belongs to the scanner thread.
#pragma once

#include <linux/input.h>
#include <pthread.h>
#include <stddef.h>

#include <atomic>
#include <mutex>
#include <string>

enum scan_state {
  SCAN_UNKNOWN = -1,     // before the first enumeration ends
  SCAN_NO_SCANNER = 0,   // no scanner present
  SCAN_WAIT_FIRST = 1,   // waiting for the first scan
  SCAN_WAIT_SECOND = 2,  // a first scan is held; waiting for the confirming scan
  SCAN_INVALID = 3,      // a bad character was seen; the rest is ignored until Enter
  SCAN_REJECTED = 4,     // wrong length, or the second scan differs from the first
  SCAN_SAVE_FAILED = 5,  // the key store refused the write
};

constexpr int KEYSCAN_MAX_DEVICES = 4;
constexpr int KEYSCAN_BUFFER_SIZE = 128;

struct scanner_slot {
  char* devnode = nullptr;  // owned copy; null = free
  int fd = -1;
  int shift = 0;  // bit 0: left Shift held, bit 1: right Shift held
  // Start of an event that a read cut off. A kernel evdev node hands out
  // whole events only; a stream standing in for one may not.
  unsigned char partial[sizeof(struct input_event)] = {};
  size_t partial_length = 0;
};

// Called once by the scanner thread when it ends (not when udev is missing):
// true when the value was saved or the store already held it.
using keyscan_report = void (*)(void* context, bool saved);

struct keyscan {
  // From the options.
  std::string name;         // key name in the store, lower case
  int expected_length = 0;  // characters of a good scan
  bool read_mode = false;   // scans are compared, never saved
  keyscan_report report = nullptr;
  void* report_context = nullptr;

  scanner_slot slots[KEYSCAN_MAX_DEVICES];
  int epoll_fd = -1;
  int device_count = 0;

  std::mutex lock;
  int state = SCAN_UNKNOWN;                // locked
  int scan_length = 0;                     // locked
  char scan[KEYSCAN_BUFFER_SIZE] = {};        // locked
  char first_scan[KEYSCAN_BUFFER_SIZE] = {};  // locked; terminated at the expected length

  int running = 1;     // 0 once the run is over (a save, or a stop request)
  bool saved = false;  // the value was saved, or the store already held it

  std::atomic<bool> stop_requested{false};
  pthread_t thread{};
  bool started = false;
};

// What the page shows of the scanner, copied under the lock.
struct keyscan_view {
  int state;
  char first_scan[KEYSCAN_BUFFER_SIZE];
};

// The scanner thread; `scanner` is the keyscan it runs. Prints the result
// line through `report` and ends after a save, when it cannot wait for events
// or when asked to stop.
void* keyscan_thread(void* scanner);

// Starts the scanner thread; false when it cannot start.
bool keyscan_start(keyscan* scanner);
// Asks the scanner thread to end and waits for it (a save in progress is
// finished first). Nothing happens when it was never started.
void keyscan_stop(keyscan* scanner);

// Opens an evdev node into a free slot and watches it. 0 when added or
// already there; -1 when all four slots are taken or it cannot be opened.
int keyscan_add_device(keyscan* scanner, const char* node);
// Closes the device of a slot and frees it; nothing for a free slot.
void keyscan_remove_device(keyscan* scanner, int slot);
// The slot holding descriptor `fd`, or null.
scanner_slot* get_dev_info(keyscan* scanner, int fd);

// One input event of the device in `slot`: Shift bookkeeping, characters and
// the scan state machine (with the key store write in burn mode).
void keyscan_key_event(keyscan* scanner, int slot, const struct input_event& event);

keyscan_view keyscan_snapshot(keyscan* scanner);
