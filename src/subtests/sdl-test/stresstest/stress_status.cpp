// Readers of the board's kernel files for the status page.
#include "stress_test.h"

#include "board_root.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Room for a whole "cpu" line of /proc/stat (ten 64-bit counters); longer
// lines (intr, softirq) are read on in pieces and never matched.
constexpr size_t kStatLineSize = 256;

// One "%d" from the start of a board file; 0 and false when the file cannot
// be opened or holds no number.
bool read_int(const char* boardFile, int& out) {
  out = 0;
  FILE* file = fopen(board_path(boardFile).c_str(), "re");
  if (file == nullptr) return false;
  int value = 0;
  const bool read = fscanf(file, "%d", &value) == 1;
  fclose(file);
  if (read) out = value;
  return read;
}

// Output slot of a /proc/stat line: 0 for "cpu", k + 1 for "cpu<k>", -1 for
// any other line.
long stat_slot(const char* line, const char** rest) {
  if (strncmp(line, "cpu", 3) != 0) return -1;
  const char* p = line + 3;
  long slot = 0;
  if (*p >= '0' && *p <= '9') {
    char* end = nullptr;
    const unsigned long cpu = strtoul(p, &end, 10);
    if (cpu > 4096) return -1;
    slot = static_cast<long>(cpu) + 1;
    p = end;
  }
  if (*p != ' ') return -1;
  *rest = p;
  return slot;
}

}  // namespace

unsigned StressTest::GetCpuCore() {
  FILE* file = fopen(board_path("/sys/devices/system/cpu/present").c_str(), "re");
  if (file == nullptr) return 0;
  char line[32] = {};
  const bool read = fgets(line, sizeof line, file) != nullptr;
  fclose(file);
  if (!read) return 0;
  // Only the first three characters count: the board lists its four CPUs as
  // "0-3", and any other range starting at CPU 0 counts as one.
  if (strncmp(line, "0-3", 3) == 0) return 4;
  if (strncmp(line, "0-2", 3) == 0) return 3;
  if (strncmp(line, "0-1", 3) == 0) return 2;
  return line[0] == '0' ? 1 : 0;
}

bool StressTest::GetCpuTemp(int& out) { return read_int("/sys/class/thermal/thermal_zone0/temp", out); }

bool StressTest::GetGpuUsage(int& out) { return read_int("/sys/kernel/debug/mali/utilization_gp_pp", out); }

bool StressTest::GetCpuFrq(int n, std::atomic<int>* out) {
  for (int k = 0; k < n; ++k) {
    char file[80];
    snprintf(file, sizeof file, "/sys/devices/system/cpu/cpu%d/cpufreq/cpuinfo_cur_freq", k);
    int khz = 0;
    read_int(file, khz);
    out[k] = khz;
  }
  return true;
}

bool StressTest::GetCpuUsage(int n, std::atomic<double>* out) {
  if (n <= 0) return true;
  const size_t lines = static_cast<size_t>(n);
  if (m_prevBusy.size() < lines) {
    m_prevBusy.resize(lines, 0);
    m_prevTotal.resize(lines, 0);
  }
  FILE* file = fopen(board_path("/proc/stat").c_str(), "re");
  if (file == nullptr) {
    for (size_t i = 0; i < lines; ++i) out[i] = 0;
    return false;
  }
  // A CPU that is offline has no line: its load is 0.
  std::vector<double> loads(lines, 0.0);
  char line[kStatLineSize];
  bool lineStart = true;
  while (fgets(line, sizeof line, file) != nullptr) {
    const bool atStart = lineStart;
    lineStart = strchr(line, '\n') != nullptr;
    if (!atStart) continue;  // the rest of a long line
    const char* rest = nullptr;
    const long slot = stat_slot(line, &rest);
    if (slot < 0 || static_cast<size_t>(slot) >= lines) continue;
    uint64_t user = 0, nice = 0, system = 0, idle = 0;
    if (sscanf(rest, "%" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64, &user, &nice, &system, &idle) != 4) continue;
    const uint64_t busy = user + nice + system;
    const uint64_t total = busy + idle;
    uint64_t& prevBusy = m_prevBusy[static_cast<size_t>(slot)];
    uint64_t& prevTotal = m_prevTotal[static_cast<size_t>(slot)];
    // Counters only grow; an interval without ticks, or one that runs
    // backwards, has no meaningful share.
    if (total > prevTotal && busy >= prevBusy) {
      const double share = static_cast<double>(busy - prevBusy) / static_cast<double>(total - prevTotal);
      loads[static_cast<size_t>(slot)] = share > 1.0 ? 0.0 : share;
    }
    prevBusy = busy;
    prevTotal = total;
  }
  fclose(file);
  for (size_t i = 0; i < lines; ++i) out[i] = loads[i];
  return true;
}
