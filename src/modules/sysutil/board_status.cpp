/*
 * Keeps a table of status lines for the board menu. A mask picks items, lay_out gives each
 * selected item a run of lines in the order of g_items, and refresh_item fills their text and
 * colour from the system readers. update_board_status lays the table out again only when the mask
 * differs from the last one, so a changed CPU count is picked up only with a new mask.
 * get_board_status hands out the table itself, and sysutil_reset returns all module state to its
 * start.
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "sysutil.h"
#include "sysutil_internal.h"

namespace {

const unsigned char kWhite[4] = {255, 255, 255, 255};
const unsigned char kRed[4] = {255, 0, 0, 255};

// Line formats. Percent signs are doubled: the texts are drawn through a
// format again, which turns "%%" into "%".
#define FMT_CPU_USAGE "CPU Usage:%6.2f%%%%"
#define FMT_CPU_TEMP "CPU Temp:%6d\u2103"
#define FMT_MONITOR "Monitor:%9s"
#define FMT_CPU_CORE "CPU %d: %6.2f%%%%, Freq: %.0f"
#define FMT_MEMORY "MEM: %6.2f%%%%, Free %.0f, Used: %.0f"
#define FMT_GPU_USAGE "GPU Usage:%6.2f%%%%"

// Items in layout order, with the first line slot each got (-1: none).
struct status_item {
  board_status_item id;
  int slot;
};
// Order here is the order of lines on screen; slot is the index in g_lines of the item's first
// line, set by lay_out.
status_item g_items[] = {
    {BOARD_STATUS_CPU_USAGE, -1}, {BOARD_STATUS_CPU_TEMP, -1}, {BOARD_STATUS_MONITOR, -1},
    {BOARD_STATUS_CPU_CORE, -1},  {BOARD_STATUS_MEMORY, -1},   {BOARD_STATUS_GPU_USAGE, -1},
};

// Lines past g_line_count stay zeroed, with id 0 and no colour.
board_status_line g_lines[BOARD_STATUS_MAX_LINES];
int g_line_count = 0;
// Mask and CPU count of the current layout; mask 0 means no layout yet, since update_board_status
// never lays out for mask 0.
int g_layout_mask = 0;
int g_layout_cpus = 0;
// Overall usage first, then one per CPU.
double g_usage[BOARD_STATUS_MAX_USAGES];

// Item n is bit n, so mask 0x22 selects ids 1 and 5.
bool selected(int mask, board_status_item id) { return (mask & (1 << id)) != 0; }

// Writes at most BOARD_STATUS_TEXT_MAX characters plus the NUL, so a longer text is cut; the
// format attribute lets the compiler check the arguments against fmt.
__attribute__((format(printf, 3, 4))) void set_line(int index, const unsigned char* color, const char* fmt, ...) {
  board_status_line& line = g_lines[index];
  line.color = color;
  va_list args;
  va_start(args, fmt);
  vsnprintf(line.text, BOARD_STATUS_TEXT_MAX + 1, fmt, args);
  va_end(args);
}

void lay_out(int mask) {
  g_layout_cpus = get_cpus();
  // Per-CPU lines beyond the cap are not kept; with 100 CPUs only 32 core lines are laid out.
  if (g_layout_cpus > BOARD_STATUS_MAX_CPUS) g_layout_cpus = BOARD_STATUS_MAX_CPUS;
  // Clearing first leaves every new line with empty text and a null colour until it is refreshed.
  memset(g_lines, 0, sizeof g_lines);
  int next = 0;
  for (status_item& item : g_items) {
    item.slot = -1;
    if (!selected(mask, item.id)) continue;
    const int lines = item.id == BOARD_STATUS_CPU_CORE ? g_layout_cpus : 1;
    // An item that would not fit keeps slot -1 and is never refreshed, but later items are still
    // tried.
    if (next + lines > BOARD_STATUS_MAX_LINES) continue;
    item.slot = next;
    for (int i = 0; i < lines; ++i) g_lines[next++].id = item.id;
  }
  g_layout_mask = mask;
  g_line_count = next;
}

const char* disp_mode_name(int mode) {
  switch (mode) {
    case DISP_MODE_720P: return "720P";
    case DISP_MODE_480P: return "480P";
    case DISP_MODE_1080P: return "1080P";
    default: return "Built-in";
  }
}

// For example, 76 gives 86 > 85 (alarm) and 75 gives 85 (no alarm); -11 wraps to the largest
// unsigned value (alarm) and -10 gives 0 (no alarm).
bool temperature_alarm(int value) {
  // Outside -10 .. 75: one unsigned comparison covers both ends.
  return static_cast<unsigned>(value) + 10u > 85u;
}

void refresh_item(const status_item& item) {
  const int slot = item.slot;
  // Set before any read, so a failed temperature read keeps the old text but never leaves the red
  // colour.
  g_lines[slot].color = kWhite;
  switch (item.id) {
    case BOARD_STATUS_CPU_USAGE:
      set_line(slot, kWhite, FMT_CPU_USAGE, g_usage[0]);
      break;
    case BOARD_STATUS_CPU_TEMP: {
      int value = 0;
      // On a failed read set_line is not called and the line keeps its previous text.
      if (get_cpu_temp(&value)) set_line(slot, temperature_alarm(value) ? kRed : kWhite, FMT_CPU_TEMP, value);
      break;
    }
    case BOARD_STATUS_MONITOR: {
      int mode = 0;
      // Without the display driver the mode is not known; say so.
      set_line(slot, kWhite, FMT_MONITOR, get_disp_mode(&mode) ? disp_mode_name(mode) : "Unknown");
      break;
    }
    case BOARD_STATUS_CPU_CORE:
      for (int cpu = 0; cpu < g_layout_cpus; ++cpu) {
        double khz = 0;
        // A missing clock file shows as 0.
        if (!get_cpu_freq(&khz, cpu)) khz = 0;
        // g_usage[0] is the overall line, so CPU n reads entry n + 1.
        set_line(slot + cpu, kWhite, FMT_CPU_CORE, cpu, g_usage[cpu + 1], khz);
      }
      break;
    case BOARD_STATUS_MEMORY: {
      double usage = 0, free = 0, used = 0;
      const bool ok = get_mem_usage(&usage, &free, &used);
      // On failure the zeroed values are still shown, in red.
      set_line(slot, ok ? kWhite : kRed, FMT_MEMORY, usage, free, used);
      break;
    }
    case BOARD_STATUS_GPU_USAGE: {
      double usage = 0;
      const bool ok = get_gpu_usage(&usage);
      set_line(slot, ok ? kWhite : kRed, FMT_GPU_USAGE, usage);
      break;
    }
  }
}

}  // namespace

// Both outputs are optional; the pointer is to module storage that later updates overwrite in
// place.
int get_board_status(board_status_line** lines, int* count) {
  if (lines != nullptr) *lines = g_lines;
  if (count != nullptr) *count = g_line_count;
  return 1;
}

int update_board_status(int mask) {
  if (mask == 0) return 0;
  // With the same mask, the slots and CPU count of the earlier layout are kept.
  if (mask != g_layout_mask) lay_out(mask);
  // The CPU counters are sampled only when a selected item shows usage: the overall line plus one
  // per laid-out CPU.
  if (mask & ((1 << BOARD_STATUS_CPU_USAGE) | (1 << BOARD_STATUS_CPU_CORE))) {
    get_cpu_usage(g_usage, g_layout_cpus + 1);
  }
  for (const status_item& item : g_items) {
    // Items without a slot were not laid out.
    if (selected(mask, item.id) && item.slot >= 0) refresh_item(item);
  }
  return 1;
}

// Also clears the saved CPU counters, so the next usage sample only records them and shows 0.
void sysutil_reset() {
  memset(g_lines, 0, sizeof g_lines);
  memset(g_usage, 0, sizeof g_usage);
  for (status_item& item : g_items) item.slot = -1;
  g_line_count = 0;
  g_layout_mask = 0;
  g_layout_cpus = 0;
  reset_cpu_samples();
}
