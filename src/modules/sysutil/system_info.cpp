#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "board_root.h"
#include "disp.h"
#include "sysutil.h"
#include "sysutil_internal.h"

namespace {

// The board's sensor files hold a short number; only its start is read.
constexpr int kSensorTextMax = 7;
// Characters of a "/proc/stat" line that are looked at.
constexpr int kStatLineMax = 79;

// Previous counters of each sampled "/proc/stat" line.
struct cpu_sample {
  bool valid;
  unsigned long long busy;
  unsigned long long total;
};
cpu_sample g_samples[BOARD_STATUS_MAX_USAGES];

// First characters of a board file, NUL-terminated; false when none were read.
bool read_sensor_text(const char* board_file, char (&text)[kSensorTextMax + 1]) {
  const int got = read_from_file(board_path(board_file).c_str(), text, kSensorTextMax);
  if (got <= 0) return false;
  text[got] = '\0';
  return true;
}

// Reads the next line into `line`; a line longer than the buffer is cut and
// the rest of it skipped, so that it is not taken for the next line.
bool read_stat_line(FILE* file, char (&line)[kStatLineMax + 1]) {
  if (fgets(line, sizeof line, file) == nullptr) return false;
  if (strchr(line, '\n') == nullptr) {
    int c;
    do {
      c = getc(file);
    } while (c != '\n' && c != EOF);
  }
  return true;
}

void sample_stat_line(const char* line, cpu_sample& previous, double& usage) {
  unsigned long long user = 0, nice = 0, system = 0, idle = 0;
  if (sscanf(line, "cp%*s %llu %llu %llu %llu", &user, &nice, &system, &idle) != 4) {
    usage = 0;
    return;
  }
  const unsigned long long busy = user + nice + system;
  const unsigned long long total = busy + idle;
  if (previous.valid && total > previous.total) {
    // A CPU that did nothing since the last sample is at 0, not at its old value.
    const unsigned long long busy_delta = busy > previous.busy ? busy - previous.busy : 0;
    const double ratio = static_cast<double>(busy_delta) / static_cast<double>(total - previous.total);
    usage = ratio > 1 ? 0 : ratio * 100;
  }
  previous = {true, busy, total};
}

// Online CPU list such as "0-3" or "0-1,4,6-7"; -1 when it cannot be parsed.
int count_cpu_list(const char* text) {
  int count = 0;
  const char* p = text;
  while (*p != '\0' && *p != '\n') {
    char* end = nullptr;
    errno = 0;
    const long first = strtol(p, &end, 10);
    if (end == p || errno != 0 || first < 0) return -1;
    long last = first;
    p = end;
    if (*p == '-') {
      ++p;
      last = strtol(p, &end, 10);
      if (end == p || errno != 0 || last < first) return -1;
      p = end;
    }
    if (last - first >= 4096 - count) return -1;
    count += static_cast<int>(last - first + 1);
    if (*p == ',') ++p;
    else if (*p != '\0' && *p != '\n') return -1;
  }
  return count > 0 ? count : -1;
}

// Value of a "/proc/meminfo" field in kB; false when it is absent.
bool meminfo_field(const char* text, const char* name, double& kb) {
  const size_t name_len = strlen(name);
  for (const char* p = text; p != nullptr; p = strchr(p, '\n')) {
    if (*p == '\n') ++p;
    if (strncmp(p, name, name_len) == 0 && p[name_len] == ':') {
      char* end = nullptr;
      kb = strtod(p + name_len + 1, &end);
      return end != p + name_len + 1;
    }
  }
  return false;
}

}  // namespace

void reset_cpu_samples() { memset(g_samples, 0, sizeof g_samples); }

int get_cpu_temp(int* value) {
  if (value == nullptr) return 0;
  char text[kSensorTextMax + 1];
  if (!read_sensor_text("/sys/class/thermal/thermal_zone0/temp", text)) return 0;
  char* end = nullptr;
  const long parsed = strtol(text, &end, 10);
  if (end == text) return 0;
  *value = static_cast<int>(parsed);
  return 1;
}

int get_cpu_usage(double* usage, int count) {
  if (usage == nullptr || count <= 0) return 0;
  if (count > BOARD_STATUS_MAX_USAGES) count = BOARD_STATUS_MAX_USAGES;
  FILE* file = fopen(board_path("/proc/stat").c_str(), "r");
  if (file == nullptr) return 0;
  int result = 1;
  for (int i = 0; i < count; ++i) {
    char line[kStatLineMax + 1];
    if (!read_stat_line(file, line) || line[0] != 'c') {
      result = 0;
      break;
    }
    sample_stat_line(line, g_samples[i], usage[i]);
  }
  fclose(file);
  return result;
}

int get_disp_mode(int* mode) {
  if (mode == nullptr) return 0;
  const int fd = open(board_path("/dev/disp").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const int height = disp_get_screen_height(fd, 0);
  close(fd);
  if (height < 0) return 0;
  switch (height) {
    case 720: *mode = DISP_MODE_720P; break;
    case 480: *mode = DISP_MODE_480P; break;
    case 1080: *mode = DISP_MODE_1080P; break;
    default: *mode = DISP_MODE_BUILT_IN; break;
  }
  return 1;
}

int get_gpu_usage(double* usage) {
  if (usage == nullptr) return 0;
  char text[kSensorTextMax + 1];
  if (!read_sensor_text("/sys/kernel/debug/mali/utilization_gp_pp", text)) return 0;
  int percent = 0;
  if (sscanf(text, "%d%%", &percent) != 1) return 0;
  *usage = percent;
  return 1;
}

int get_mem_usage(double* usage, double* free, double* used) {
  if (usage == nullptr || free == nullptr || used == nullptr) return 0;
  // MemTotal and MemAvailable are among the first lines.
  char text[1024];
  const int got = read_from_file(board_path("/proc/meminfo").c_str(), text, sizeof text - 1);
  if (got <= 0) return 0;
  text[got] = '\0';
  double total_kb = 0, available_kb = 0;
  if (!meminfo_field(text, "MemTotal", total_kb) || !meminfo_field(text, "MemAvailable", available_kb) ||
      total_kb <= 0 || available_kb < 0 || available_kb > total_kb) {
    return 0;
  }
  *usage = 100 * (total_kb - available_kb) / total_kb;
  *free = available_kb / 1024;
  *used = (total_kb - available_kb) / 1024;
  return 1;
}

int get_cpu_freq(double* khz, int cpu) {
  if (khz == nullptr || cpu < 0) return 0;
  char file[96];
  snprintf(file, sizeof file, "/sys/devices/system/cpu/cpu%d/cpufreq/cpuinfo_cur_freq", cpu);
  char text[kSensorTextMax + 1];
  if (!read_sensor_text(file, text)) return 0;
  char* end = nullptr;
  const double parsed = strtod(text, &end);
  if (end == text) return 0;
  *khz = parsed;
  return 1;
}

int get_cpus() {
  char text[256];
  const int got = read_from_file(board_path("/sys/devices/system/cpu/online").c_str(), text, sizeof text - 1);
  if (got > 0) {
    text[got] = '\0';
    const int count = count_cpu_list(text);
    if (count > 0) return count;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}
