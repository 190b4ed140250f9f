/*
 * Runs the D-SUB pin test against a fixture reached by RS-485 serial frames, reading each fixture
 * line back through a sysfs GPIO. Frames from the fixture arrive through d_sub_get_rx_data, are
 * stored in g_pcba_cmd and are dispatched by d_sub_handle, which sets the ready and stop flags
 * that d_sub_run polls once a second. A check drives the lines through a d_sub_io table, so the
 * send, read and delay can be replaced, then sends the pass result and a mask of failed lines.
 */
#include "d_sub.h"

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "gpio_sysfs.h"
#include "rs485_serial.h"

const d_sub_pin g_d_sub_pin[D_SUB_LINES] = {
    {0, 98, 0},   {1, 99, 0},   {2, 100, 0},  {3, 101, 0},  {4, 102, 0},  {5, 111, 0},
    {6, 114, 0},  {7, 115, 0},  {8, 116, 0},  {9, 117, 0},  {10, 118, 0}, {11, 119, 0},
    {12, 120, 0}, {13, 121, 0}, {14, 122, 0}, {15, 123, 0},
};

dsub_frame g_pcba_cmd;
std::atomic<int> is_d_sub_test_dev_ready{0};
std::atomic<int> d_sub_test_stop{0};

namespace {

constexpr int kSettleMs = 50;

// These board versions ignore the context pointer.
int board_send(void*, int cmd, int data) { return d_sub_send(cmd, data); }
int board_read(void*, int gpio) { return digitalRead(gpio); }
void board_delay(void*, int ms) { d_sub_delay_ms(ms); }

}  // namespace

const d_sub_io d_sub_board_io = {board_send, board_read, board_delay, nullptr};

int d_sub_init(void) {
  serial_register_rx_callback(d_sub_get_rx_data);
  serial_init(115200);
  gpio_sysfs_init(g_app_dsub_gpio, g_app_dsub_gpio_count);
  return 0;
}

void d_sub_deinit(void) {
  printf("*** D-SUB TEST EXIT ***\n");
  serial_deinit();
  gpio_sysfs_deinit();
}

int d_sub_send(int cmd, int data) {
  uint8_t bytes[DSUB_FRAME_SIZE];
  dsub_frame_encode(static_cast<uint16_t>(cmd), static_cast<uint16_t>(data), bytes);
  return serial_printf(bytes, sizeof bytes);
}

int d_sub_get_dev_is_ready(void) { return d_sub_send(DSUB_CMD_READY, 0); }

void d_sub_check_dev_is_ready(int code) {
  if (code == DSUB_READY_CODE) {
    is_d_sub_test_dev_ready = 1;
    printf("d-sub dev is ready.\n");
  } else {
    is_d_sub_test_dev_ready = 0;
  }
}

void d_sub_recheck_handle(void) { d_sub_test_stop = 0; }

void d_sub_get_rx_data(const uint8_t* buffer, int length) {
  if (length < 0) return;
  dsub_frame frame;
  if (dsub_frame_parse(buffer, static_cast<size_t>(length), &frame) != 0) return;
  g_pcba_cmd = frame;
  d_sub_handle();
}

void d_sub_handle(void) {
  switch (g_pcba_cmd.cmd) {
    case DSUB_CMD_READY:
      d_sub_check_dev_is_ready(g_pcba_cmd.data);
      break;
    case DSUB_CMD_RECHECK:
      d_sub_recheck_handle();
      break;
    default:
      break;
  }
}

int digitalRead(int gpio) {
  int value = 0;
  // A failed read counts as 0, which passes the driven half of the check and fails the released
  // half.
  if (gpio_sysfs_get_value(gpio, &value) != 0) value = 0;
  printf("pin: %d, value: %d\n", gpio, value);
  return value;
}

void d_sub_delay_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int d_sub_check_pin_io(const d_sub_io* io) {
  unsigned mask = 0;
  unsigned low = 0;   // lines that read 0 while driven
  unsigned high = 0;  // lines that read 1 once released
  for (int i = 0; i < D_SUB_LINES; ++i) {
    mask |= 1u << i;
    io->send(io->ctx, DSUB_CMD_DRIVE, static_cast<int>(mask));
    io->delay_ms(io->ctx, kSettleMs);
    if (io->read(io->ctx, g_d_sub_pin[i].gpio) == 0) low |= 1u << i;
  }
  for (int j = 0; j < D_SUB_LINES; ++j) {
    mask &= ~(1u << j);
    io->send(io->ctx, DSUB_CMD_DRIVE, static_cast<int>(mask));
    io->delay_ms(io->ctx, kSettleMs);
    if (io->read(io->ctx, g_d_sub_pin[j].gpio) == 1) high |= 1u << j;
  }
  // Every line must follow the fixture both ways; a line that reads
  // inverted is in neither mask and fails too.
  const bool pass = low == D_SUB_ALL_LINES && high == D_SUB_ALL_LINES;

  // Stopped before the result goes out, so that a recheck the fixture sends
  // as soon as it has the result is not undone.
  d_sub_test_stop = 1;
  io->send(io->ctx, DSUB_CMD_RESULT, pass ? 1 : 0);
  if (pass) {
    printf("check pin PASS.\n");
  } else {
    printf("*** check pin NG. ***\n");
    for (int i = 0; i < D_SUB_LINES; ++i) {
      // The error lines and the report below come from low alone, so a line that only fails to
      // read 1 once released is not named.
      if (!(low & (1u << i))) printf("*** error pin: %d ***\n", i);
    }
  }
  io->send(io->ctx, DSUB_CMD_REPORT, static_cast<int>(~low & D_SUB_ALL_LINES));
  return pass ? 0 : -1;
}

int d_sub_check_pin(void) { return d_sub_check_pin_io(&d_sub_board_io); }

bool d_sub_single_run(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr) return false;
  char* end = nullptr;
  const long value = strtol(argv[1], &end, 10);
  // Only a whole-string integer equal to 1 selects a single run: "1" and "01" do, while "1x" and
  // "2" do not.
  return end != argv[1] && *end == '\0' && value == 1;
}

int d_sub_run(bool single) {
  d_sub_init();
  int result = 0;
  for (;;) {
    if (is_d_sub_test_dev_ready == 0) {
      printf("send check ready cmd.\n");
      d_sub_get_dev_is_ready();
    }
    bool checked = false;
    // After a check the stop flag stays set, so the loop only waits until a recheck frame from the
    // fixture clears it.
    if (is_d_sub_test_dev_ready == 1 && d_sub_test_stop == 0) {
      result = d_sub_check_pin();
      checked = true;
    }
    // A single run ends with its first check even when a recheck has
    // already cleared the stop flag again.
    if (single && checked) break;
    // Outside a single run nothing breaks the loop, so the result lines below are reached only in
    // single mode.
    d_sub_delay_ms(1000);
  }
  d_sub_deinit();
  printf(result == 0 ? "Result: Success" : "Result: Failed");
  fflush(stdout);
  return result == 0 ? 0 : 1;
}
