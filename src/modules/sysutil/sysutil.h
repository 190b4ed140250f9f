// Board status lines and small system readers of the test suite.
//
// The menu program calls update_board_status() periodically with the
// "board-status" mask of its menu and draws the lines it gets from
// get_board_status() with the text module. A line's text is meant to be
// drawn through a format again, which is why its percent signs are doubled.
//
// Not thread-safe: the status operations keep module state and are called
// from one thread. The file operations keep no state; they take host paths as
// given (callers resolve fixed board paths themselves).
#pragma once

#include <stdint.h>

#define BOARD_STATUS_MAX_LINES 64
#define BOARD_STATUS_TEXT_SIZE 32
// At most this many characters of a line's text are written.
#define BOARD_STATUS_TEXT_MAX 30
// Per-CPU lines and usage values beyond these are not kept.
#define BOARD_STATUS_MAX_CPUS 32
#define BOARD_STATUS_MAX_USAGES (BOARD_STATUS_MAX_CPUS + 1)

// Item ids; item n is selected by bit (1 << n) of the mask.
enum board_status_item {
  BOARD_STATUS_CPU_USAGE = 1,  // overall CPU usage
  BOARD_STATUS_CPU_TEMP = 2,   // thermal zone 0, as read
  BOARD_STATUS_MONITOR = 3,    // display mode name
  BOARD_STATUS_CPU_CORE = 5,   // one line per online CPU: usage and clock
  BOARD_STATUS_MEMORY = 6,     // memory usage, free and used (MiB)
  BOARD_STATUS_GPU_USAGE = 7,  // Mali GPU utilisation
};

// Display modes of get_disp_mode().
enum disp_mode {
  DISP_MODE_BUILT_IN = 0,
  DISP_MODE_720P = 2,
  DISP_MODE_480P = 3,
  DISP_MODE_1080P = 4,
};

struct board_status_line {
  int id;                      // item id, 0 for an unused line
  const unsigned char* color;  // four bytes r, g, b, a
  char text[BOARD_STATUS_TEXT_SIZE];
};

// The line table and the number of lines in use; 1.
int get_board_status(board_status_line** lines, int* count);
// Lays the table out again when the mask changed, then refreshes every
// selected line. 0 for mask 0 (nothing done), else 1.
int update_board_status(int mask);

// Reads at most `size` bytes of a file (no NUL added); bytes read, 0 when the
// file does not exist or cannot be read.
int read_from_file(const char* path, void* buffer, int size);
// Runs the executable file `command` (a path, started directly without a
// shell) and reads at most `size` bytes of its standard output; bytes read,
// 0 when `command` is not an executable file or cannot be started.
int read_from_process(const char* command, void* buffer, int size);
// Replaces the file's content with `length` bytes and syncs it; bytes
// written, 0 on any failure.
int write_to_file(const char* path, const void* data, int length);

// Readers of the board: 1 with the output set, 0 with it unchanged.
int get_cpu_temp(int* value);
// Samples the first `count` lines of "/proc/stat" (overall, then one per
// CPU): usage[i] in percent since the previous call. The first call for a
// line only records its counters.
int get_cpu_usage(double* usage, int count);
int get_disp_mode(int* mode);
int get_gpu_usage(double* usage);
// Memory in use in percent, and free and used memory in MiB.
int get_mem_usage(double* usage, double* free, double* used);
int get_cpu_freq(double* khz, int cpu);
// Number of online CPUs, at least 1.
int get_cpus();

// Forgets the layout and every previous CPU sample, as at program start.
void sysutil_reset();
