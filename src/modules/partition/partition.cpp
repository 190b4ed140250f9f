#include "partition.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "board_root.h"

namespace {

constexpr char kCmdlinePath[] = "/proc/cmdline";
constexpr int kCmdlineMax = 2047;
constexpr int kPathSize = 1024;
constexpr char kDevPrefix[] = "/dev/";

constexpr char kPartitionNames[][10] = {"misc", "factory"};
constexpr int kPartitionCount = sizeof kPartitionNames / sizeof kPartitionNames[0];
char g_paths[kPartitionCount][kPathSize];

constexpr char kFactoryKeys[][FACTORY_CONFIG_KEY_SIZE] = {"MAC"};
constexpr int kFactoryKeyCount = sizeof kFactoryKeys / sizeof kFactoryKeys[0];

// What each lookup says when the command line has no usable entry.
struct lookup_messages {
  const char* absent;
  const char* bad_device;
};
constexpr lookup_messages kPathMessages = {"get from partitions failed\n", "strchr partition failed\n"};
constexpr lookup_messages kMiscMessages = {"get misc from partitions failed\n", "strtok misc partition failed\n"};

bool read_cmdline(char (&text)[kCmdlineMax + 1]) {
  FILE* file = fopen(board_path(kCmdlinePath).c_str(), "r");
  if (file == nullptr) {
    fprintf(stderr, "open fail errno = %d reason = %s\n", errno, strerror(errno));
    return false;
  }
  const size_t got = fread(text, 1, kCmdlineMax, file);
  fclose(file);
  text[got] = '\0';
  if (got == 0) {
    fprintf(stderr, "cannot get data from %s\n", kCmdlinePath);
    return false;
  }
  return true;
}

bool starts_entry(const char* cmdline, const char* at) {
  if (at == cmdline) return true;
  const char before = at[-1];
  return before == ':' || before == '=' || isspace(static_cast<unsigned char>(before));
}

enum class device_lookup { found, absent, bad_device };

// Finds the device of the whole entry "name@device" in the command line. The
// device name ends at ':', white space or the end, and must name a node
// directly under /dev.
device_lookup find_device(const char* cmdline, const char* name, std::string_view& device) {
  const size_t name_len = strlen(name);
  for (const char* at = strstr(cmdline, name); at != nullptr; at = strstr(at + 1, name)) {
    if (!starts_entry(cmdline, at) || at[name_len] != '@') continue;
    const char* start = at + name_len + 1;
    device = std::string_view(start, strcspn(start, ": \t\n\r\v\f"));
    const bool safe = !device.empty() && device.find('/') == std::string_view::npos &&
                      device.find("..") == std::string_view::npos;
    return safe ? device_lookup::found : device_lookup::bad_device;
  }
  return device_lookup::absent;
}

// Writes the device node of partition `name` into `out`; false (with a
// message) when the command line does not give one that fits.
bool find_partition_node(const char* name, char* out, size_t size, const lookup_messages& messages) {
  char cmdline[kCmdlineMax + 1];
  if (!read_cmdline(cmdline)) return false;
  std::string_view device;
  switch (find_device(cmdline, name, device)) {
    case device_lookup::absent:
      fputs(messages.absent, stderr);
      return false;
    case device_lookup::bad_device:
      fputs(messages.bad_device, stderr);
      return false;
    case device_lookup::found:
      break;
  }
  if (sizeof kDevPrefix - 1 + device.size() + 1 > size) {
    fputs("partition path too long\n", stderr);
    return false;
  }
  snprintf(out, size, "%s%.*s", kDevPrefix, static_cast<int>(device.size()), device.data());
  return true;
}

void report(const char* what, const std::string& path) {
  fprintf(stderr, "%s %s\n(%s)\n", what, path.c_str(), strerror(errno));
}

FILE* open_node(const std::string& path, const char* mode) {
  FILE* file = fopen(path.c_str(), mode);
  if (file == nullptr) report("Can't open", path);
  return file;
}

// Closes a node after a transfer that ended with `result`; a failed close
// fails the transfer.
int close_node(FILE* file, const std::string& path, int result) {
  if (fclose(file) == 0) return result;
  report("Failed closing", path);
  return -1;
}

// Reads `length` bytes from the start of a device node; 0 only when all of
// them were read and the node closed cleanly.
int read_node(const char* node, void* buffer, int length) {
  const std::string path = board_path(node);
  FILE* file = open_node(path, "rb");
  if (file == nullptr) return -1;
  size_t got = 0;
  while (got < static_cast<size_t>(length)) {
    const size_t n = fread(static_cast<char*>(buffer) + got, 1, static_cast<size_t>(length) - got, file);
    if (n == 0) break;
    got += n;
  }
  int result = 0;
  if (got < static_cast<size_t>(length)) {
    if (!ferror(file)) errno = ENODATA;
    report("Failed reading", path);
    result = -1;
  }
  return close_node(file, path, result);
}

// Writes `length` bytes at the start of an existing device node (never
// creates one) and makes sure they reached the storage; 0 or -1.
int write_node(const char* node, const void* data, int length) {
  const std::string path = board_path(node);
  FILE* file = open_node(path, "r+b");
  if (file == nullptr) return -1;
  int result = 0;
  if (fwrite(data, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length) || fflush(file) != 0 ||
      fsync(fileno(file)) != 0) {
    report("Failed writing", path);
    result = -1;
  }
  result = close_node(file, path, result);
  sync();
  return result;
}

// Key names compare without regard to case over the whole key with its NUL:
// a longer name is another key.
bool same_key(const char* name, int index) {
  return strncasecmp(name, kFactoryKeys[index], FACTORY_CONFIG_KEY_SIZE) == 0;
}

}  // namespace

const char* get_partition_path(int index) {
  if (index < 0 || index >= kPartitionCount) return nullptr;
  char* cached = g_paths[index];
  if (cached[0] != '\0') return cached;
  char found[kPathSize];
  if (!find_partition_node(kPartitionNames[index], found, sizeof found, kPathMessages)) return nullptr;
  memcpy(cached, found, sizeof found);
  return cached;
}

int get_misc_partition_path(char* out) {
  if (out == nullptr) return -1;
  return find_partition_node(kPartitionNames[PARTITION_MISC], out, MISC_PARTITION_PATH_SIZE, kMiscMessages) ? 0 : -1;
}

void partition_forget_paths() { memset(g_paths, 0, sizeof g_paths); }

int get_bootloader_message_block(void* block) {
  if (block == nullptr) return -1;
  char node[MISC_PARTITION_PATH_SIZE];
  if (get_misc_partition_path(node) != 0) return -1;
  bootloader_message read;
  if (read_node(node, &read, sizeof read) != 0) return -1;
  memcpy(block, &read, sizeof read);
  return 0;
}

int set_bootloader_message_block(const void* block) {
  if (block == nullptr) return -1;
  char node[MISC_PARTITION_PATH_SIZE];
  if (get_misc_partition_path(node) != 0) return -1;
  return write_node(node, block, sizeof(bootloader_message));
}

int get_partition_data(int index, void* buffer, int length) {
  if (buffer == nullptr || length < 0) return -1;
  const char* node = get_partition_path(index);
  if (node == nullptr) return -1;
  return read_node(node, buffer, length);
}

int set_partition_data(int index, const void* data, int length) {
  if (data == nullptr || length < 0) return -1;
  const char* node = get_partition_path(index);
  if (node == nullptr) return -1;
  return write_node(node, data, length);
}

int factory_config_size() { return kFactoryKeyCount; }

int factory_config_get_index(const char* name) {
  if (name == nullptr) return -1;
  for (int i = 0; i < kFactoryKeyCount; ++i) {
    if (same_key(name, i)) return i;
  }
  return -1;
}

int factory_config_get(int index, char* key, char* value) {
  if (index != 0 || value == nullptr) return -1;
  factory_config_record record;
  if (get_partition_data(PARTITION_FACTORY, &record, sizeof record) != 0) return -1;
  if (key != nullptr) memcpy(key, kFactoryKeys[index], FACTORY_CONFIG_KEY_SIZE);
  if (same_key(record.key, index)) {
    memcpy(value, record.value, FACTORY_CONFIG_VALUE_SIZE);
    // A damaged record may lack the terminator.
    value[FACTORY_CONFIG_VALUE_SIZE - 1] = '\0';
  }
  return 0;
}

int factory_config_set(int index, const char* value) {
  if (index != 0 || value == nullptr) return -1;
  const size_t length = strnlen(value, FACTORY_CONFIG_VALUE_SIZE);
  if (length >= FACTORY_CONFIG_VALUE_SIZE) return -1;
  factory_config_record record;
  if (get_partition_data(PARTITION_FACTORY, &record, sizeof record) != 0) return -1;
  // Spare the storage a write that changes nothing.
  if (same_key(record.key, index) && memcmp(record.value, value, length + 1) == 0) return 0;
  memcpy(record.key, kFactoryKeys[index], FACTORY_CONFIG_KEY_SIZE);
  memcpy(record.value, value, length + 1);
  return set_partition_data(PARTITION_FACTORY, &record, sizeof record);
}
