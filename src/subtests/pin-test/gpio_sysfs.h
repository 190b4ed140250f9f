// Table-driven GPIO access through the sysfs GPIO interface
// ("/sys/class/gpio"): every pin of a descriptor table is exported and
// configured once; single pins are then read or written, but only in the
// direction the table gives them. Diagnostics go to standard output.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define GPIO_DIR_IN 1
#define GPIO_DIR_OUT 2

typedef struct dsub_gpio_desc {
  int fd;         // per-pin descriptor, -1 = none
  char pin[10];   // SoC pad label
  char name[10];  // signal name
  int gpio;       // Linux GPIO number
  int value;      // initial value (not used)
  int dir;        // GPIO_DIR_IN or GPIO_DIR_OUT
} dsub_gpio_desc;

// The board's D-SUB table: 16 sense inputs in connector line order, then
// RELAY_CTR, RS485_RE and RS485_DE.
extern const dsub_gpio_desc g_app_dsub_gpio[];
extern const int g_app_dsub_gpio_count;

#define GPIO_RELAY_CTR 103
#define GPIO_RS485_RE 108
#define GPIO_RS485_DE 109

// All return 0 on success and -1 on failure (with a line on standard output).

// Copies the table (replacing an earlier copy), then exports every pin that
// is not exported yet and sets its direction and active_low. -1 when the
// export file cannot be opened; the copy is kept all the same, so pins that
// are already exported can still be used.
int gpio_sysfs_init(const dsub_gpio_desc* table, int count);
// Closes the per-pin descriptors and drops the table copy; pins stay exported.
int gpio_sysfs_deinit(void);
// Writes "1" (value 1) or "0" (any other value); output pins of the table only.
int gpio_sysfs_set_value(int gpio, int value);
// Reads the pin's value as a decimal number; input pins of the table only.
int gpio_sysfs_get_value(int gpio, int* out);
// Writes text to "/sys/class/gpio/gpio<gpio>/<attribute>".
int gpio_sysfs_write_attr(int gpio, const char* attribute, const char* text);

typedef void (*gpio_event_callback)(int a, int b);
// Keeps {a, b, callback} in the layer's callback list (freed at deinit).
int gpio_register_callback(gpio_event_callback callback, int a, int b);

#ifdef __cplusplus
}
#endif
