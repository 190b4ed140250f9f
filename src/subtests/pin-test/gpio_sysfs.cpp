/*
 * Keeps a private heap copy of a GPIO descriptor table and drives each listed pin through its
 * sysfs files, with every path resolved through board_path_buf. gpio_sysfs_init must run first: it
 * replaces the copy, exports the pins that are missing and writes direction and active_low for
 * each pin. Set and get then open the pin's value file on each call and refuse pins that are
 * absent from the copy or have the wrong direction. A separate linked list holds registered
 * callbacks until gpio_sysfs_deinit frees it along with the table.
 */
#include "gpio_sysfs.h"

#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "board_root.h"
#include "wq_base.h"

// Rows 0-15 are the sense inputs in connector order (dsub_1 to dsub_16). Each fd starts at -1, so
// drop_table closes nothing for a pin that was never opened.
extern "C" const dsub_gpio_desc g_app_dsub_gpio[] = {
    {-1, "PD2", "dsub_1", 98, 0, GPIO_DIR_IN},
    {-1, "PD3", "dsub_2", 99, 0, GPIO_DIR_IN},
    {-1, "PD4", "dsub_3", 100, 0, GPIO_DIR_IN},
    {-1, "PD5", "dsub_4", 101, 0, GPIO_DIR_IN},
    {-1, "PD6", "dsub_5", 102, 0, GPIO_DIR_IN},
    {-1, "PD15", "dsub_6", 111, 0, GPIO_DIR_IN},
    {-1, "PD18", "dsub_7", 114, 0, GPIO_DIR_IN},
    {-1, "PD19", "dsub_8", 115, 0, GPIO_DIR_IN},
    {-1, "PD20", "dsub_9", 116, 0, GPIO_DIR_IN},
    {-1, "PD21", "dsub_10", 117, 0, GPIO_DIR_IN},
    {-1, "PD22", "dsub_11", 118, 0, GPIO_DIR_IN},
    {-1, "PD23", "dsub_12", 119, 0, GPIO_DIR_IN},
    {-1, "PD24", "dsub_13", 120, 0, GPIO_DIR_IN},
    {-1, "PD25", "dsub_14", 121, 0, GPIO_DIR_IN},
    {-1, "PD26", "dsub_15", 122, 0, GPIO_DIR_IN},
    {-1, "PD27", "dsub_16", 123, 0, GPIO_DIR_IN},
    {-1, "PD7", "RELAY_CTR", GPIO_RELAY_CTR, 0, GPIO_DIR_OUT},
    {-1, "PD12", "RS485_RE", GPIO_RS485_RE, 0, GPIO_DIR_OUT},
    {-1, "PD13", "RS485_DE", GPIO_RS485_DE, 0, GPIO_DIR_OUT},
};
extern "C" const int g_app_dsub_gpio_count =
    static_cast<int>(sizeof g_app_dsub_gpio / sizeof g_app_dsub_gpio[0]);

namespace {

constexpr char kExport[] = "/sys/class/gpio/export";
// The value file holds a short decimal number; more is not looked at.
constexpr size_t kValueReadMax = 10;

// One registered callback with its two arguments; here nodes are only stored and later freed by
// gpio_sysfs_deinit.
struct gpio_event {
  gpio_event* next;  // first, for wq_list_add
  int a;
  int b;
  gpio_event_callback callback;
};

// The table copy owned by this layer; it is null with count 0 before init and after deinit.
dsub_gpio_desc* g_app_gpio = nullptr;
int g_app_gpio_count = 0;
// Head of the callback list, built by wq_list_add and freed node by node at deinit.
gpio_event* g_app_gpio_event = nullptr;

// A sysfs path: as the board names it (for messages) and as opened here.
struct sysfs_path {
  char board[PATH_MAX];
  char host[PATH_MAX];
};

// Formats the board path and resolves it below BOARD_ROOT. A path that does
// not fit is refused, never cut.
__attribute__((format(printf, 2, 3))) bool make_path(sysfs_path* path, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // vsnprintf returns the untruncated length, so n equal to or above the buffer size means the
  // path was cut; for example a 4096-byte buffer rejects n = 4096.
  const int n = vsnprintf(path->board, sizeof path->board, fmt, args);
  va_end(args);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path->board) {
    path->board[0] = '\0';
    return false;
  }
  // False when board_path_buf yields null; path->board stays filled, so callers can still print
  // it.
  return board_path_buf(path->board, path->host, sizeof path->host) != nullptr;
}

// Linear search of the table copy; the first row with that GPIO number wins, and the result is
// null when the pin is absent or init has not run.
const dsub_gpio_desc* find_row(int gpio) {
  for (int i = 0; i < g_app_gpio_count; ++i) {
    if (g_app_gpio[i].gpio == gpio) return &g_app_gpio[i];
  }
  return nullptr;
}

// Exported means the per-pin directory exists; a path that cannot be built counts as not exported,
// so init tries to export that pin.
bool is_exported(int gpio) {
  sysfs_path path;
  return make_path(&path, "/sys/class/gpio/gpio%d", gpio) && access(path.host, F_OK) == 0;
}

// Closes the per-pin descriptors and frees the table copy.
void drop_table() {
  for (int i = 0; i < g_app_gpio_count; ++i) {
    if (g_app_gpio[i].fd != -1) {
      close(g_app_gpio[i].fd);
      g_app_gpio[i].fd = -1;
    }
  }
  free(g_app_gpio);
  g_app_gpio = nullptr;
  g_app_gpio_count = 0;
}

// Both writes are attempted even if the first fails; failures are only printed, and init still
// treats the pin as done.
void configure(const dsub_gpio_desc& row) {
  gpio_sysfs_write_attr(row.gpio, "direction", row.dir == GPIO_DIR_IN ? "in" : "out");
  gpio_sysfs_write_attr(row.gpio, "active_low", "0");
}

// Opens the value file of a table pin that `op` may use (not of direction
// `refused`); prints why not. The descriptor, or -1.
int open_pin(int gpio, int flags, int refused, const char* op) {
  sysfs_path path;
  const bool fits = make_path(&path, "/sys/class/gpio/gpio%d/value", gpio);
  // The message shows board, which is empty only when formatting overflowed.
  const int fd = fits ? open(path.host, flags | O_CLOEXEC) : -1;
  if (fd < 0) {
    printf("can not open \"%s\"\n", path.board);
    return -1;
  }
  // The table check comes after the open, so an exported but unlisted pin is opened and then
  // closed. Refused is GPIO_DIR_IN for writes and GPIO_DIR_OUT for reads.
  const dsub_gpio_desc* row = find_row(gpio);
  if (row == nullptr || row->dir == refused) {
    printf("%s %s\n", op, row == nullptr ? "can not find sub pin" : "Prohibit operation");
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

extern "C" int gpio_sysfs_init(const dsub_gpio_desc* table, int count) {
  // A negative count, or a null table with rows, is refused before anything changes; count 0 just
  // clears the copy.
  if (count < 0 || (count > 0 && table == nullptr)) return -1;
  sysfs_path export_path;
  // The export file is opened before the old table is dropped, but a failure to open it is
  // reported only after the new copy is installed.
  const int export_fd =
      make_path(&export_path, "%s", kExport) ? open(export_path.host, O_WRONLY | O_CLOEXEC) : -1;

  dsub_gpio_desc* copy = nullptr;
  if (count > 0) {
    copy = static_cast<dsub_gpio_desc*>(malloc(sizeof(dsub_gpio_desc) * static_cast<size_t>(count)));
    if (copy == nullptr) {
      perror("malloc");
      if (export_fd >= 0) close(export_fd);
      return -1;
    }
    memcpy(copy, table, sizeof(dsub_gpio_desc) * static_cast<size_t>(count));
  }
  // The old copy is dropped only after the new one exists, so a malloc failure leaves the previous
  // table in place.
  drop_table();
  g_app_gpio = copy;
  g_app_gpio_count = count;

  if (export_fd < 0) {
    printf("gpio_sysfs_export_open error\n");
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    const dsub_gpio_desc& row = g_app_gpio[i];
    // An already exported pin skips the export write but is still reconfigured.
    if (!is_exported(row.gpio)) {
      // The kernel takes each write as one number: one write(2) per pin.
      char number[16];
      const int len = snprintf(number, sizeof number, "%d", row.gpio);
      const ssize_t written = write(export_fd, number, static_cast<size_t>(len));
      // A failed export skips configure for that pin and moves on; init still returns 0.
      if (written != len) {
        printf("gpio_sysfs_export_write error, gpio: %d, len: %d\n", row.gpio,
               static_cast<int>(written));
        continue;
      }
      printf("export gpio%d success\n", row.gpio);
    }
    configure(row);
  }
  close(export_fd);
  return 0;
}

extern "C" int gpio_sysfs_deinit(void) {
  drop_table();
  // Nodes are freed without their callbacks being called.
  while (g_app_gpio_event != nullptr) {
    gpio_event* next = g_app_gpio_event->next;
    free(g_app_gpio_event);
    g_app_gpio_event = next;
  }
  return 0;
}

extern "C" int gpio_sysfs_write_attr(int gpio, const char* attribute, const char* text) {
  if (attribute == nullptr || text == nullptr) return -1;
  sysfs_path path;
  const int fd = make_path(&path, "/sys/class/gpio/gpio%d/%s", gpio, attribute)
                     ? open(path.host, O_WRONLY | O_CLOEXEC)
                     : -1;
  if (fd < 0) {
    printf("gpio_config open error, gpio:%d, attr: %s\n", gpio, attribute);
    return -1;
  }
  const size_t len = strlen(text);
  const ssize_t written = write(fd, text, len);
  close(fd);
  if (written < 0 || static_cast<size_t>(written) != len) {
    printf("gpio_config write error, gpio:%d, attr: %s\n", gpio, attribute);
    return -1;
  }
  return 0;
}

extern "C" int gpio_sysfs_set_value(int gpio, int value) {
  const int fd = open_pin(gpio, O_WRONLY, GPIO_DIR_IN, "gpio_sysfs_set_value");
  if (fd < 0) return -1;
  // Any value other than 1 writes "0"; for example, 2 writes "0".
  const ssize_t written = write(fd, value == 1 ? "1" : "0", 1);
  close(fd);
  // The one-byte write is checked only for an error or for zero bytes written.
  if (written <= 0) {
    printf("gpio_sysfs_set_value error, len: %d\n", static_cast<int>(written));
    return -1;
  }
  return 0;
}

extern "C" int gpio_sysfs_get_value(int gpio, int* out) {
  if (out == nullptr) return -1;
  const int fd = open_pin(gpio, O_RDONLY, GPIO_DIR_OUT, "gpio_sysfs_get_value");
  if (fd < 0) return -1;
  char text[kValueReadMax + 1] = {0};  // room for the terminator
  // Reads at most 10 bytes. The zero-filled buffer keeps the text terminated, and a trailing
  // newline stops strtol.
  const ssize_t n = read(fd, text, kValueReadMax);
  close(fd);
  if (n <= 0) {
    printf("gpio_sysfs_get_value error\n");
    return -1;
  }
  *out = static_cast<int>(strtol(text, nullptr, 10));
  return 0;
}

extern "C" int gpio_register_callback(gpio_event_callback callback, int a, int b) {
  // calloc leaves next null, so the node starts unlinked; the return value of wq_list_add is
  // passed straight through.
  gpio_event* event = static_cast<gpio_event*>(calloc(1, sizeof(gpio_event)));
  if (event == nullptr) {
    perror("calloc");
    return -1;
  }
  event->a = a;
  event->b = b;
  event->callback = callback;
  return wq_list_add(&g_app_gpio_event, event);
}
