/*
 * Runs the half-duplex RS-485 link on one serial port. serial_init opens and configures the port,
 * stores it in g_serial_fd and starts a receive thread that polls both the port and an eventfd.
 * Each chunk read is handed to the callback held in serial_rx_callback, while serial_printf
 * switches the RE and DE GPIO lines around every write. serial_deinit signals the eventfd, closes
 * the thread and then the port; serial_init calls it first when a port is already open.
 */
#include "rs485_serial.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "board_root.h"
#include "gpio_sysfs.h"
#include "wq_base.h"

extern "C" {
int g_serial_fd = -1;
}

namespace {

constexpr char kPort[] = "/dev/ttyS1";
// Consecutive failed reads after which the port is taken as gone.
constexpr int kMaxFailedReads = 5;

// Atomic because the receive thread loads it while the main thread may store it; null until a
// callback is registered.
std::atomic<serial_rx_callback_t> serial_rx_callback{nullptr};
wq_thrd* g_rx_thread = nullptr;
// The eventfd that serial_deinit writes to wake the poll and end the thread.
int g_rx_stop_fd = -1;

struct rx_thread_args {
  int port_fd;
  int stop_fd;
};
// Static storage, so the pointer given to the thread stays valid; the thread also copies it at
// start.
rx_thread_args g_rx_args;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void* serial_rx_thread(void* arg) {
  const rx_thread_args args = *static_cast<rx_thread_args*>(arg);
  pollfd fds[2] = {{args.port_fd, POLLIN, 0}, {args.stop_fd, POLLIN, 0}};
  int failed_reads = 0;
  for (;;) {
    // Blocks with no timeout; only port data, a stop signal or an error wakes it.
    const int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) continue;
    // The stop signal is checked before port data, so pending input is dropped once deinit asks
    // the thread to stop.
    if (fds[1].revents != 0) break;
    if (fds[0].revents & POLLIN) {
      uint8_t buffer[SERIAL_RX_CHUNK] = {0};
      const ssize_t n = read(args.port_fd, buffer, sizeof buffer);
      if (n > 0) {
        failed_reads = 0;
        serial_rx_cb(buffer, static_cast<int>(n));
        sleep_ms(1);
        continue;
      }
      // EINTR and EAGAIN leave the failure count unchanged and poll again.
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // A zero-byte read, or a hangup or error flag, ends the thread because the port is taken as
      // gone.
      if (n == 0 || (fds[0].revents & (POLLHUP | POLLERR))) {
        printf("serial port hung up, receive stopped\n");
        break;
      }
      printf("read error\n");
      // EIO does not go away (a pty whose other side has closed, a removed
      // device); anything else gets a few more tries.
      if (errno == EIO || ++failed_reads >= kMaxFailedReads) {
        printf("serial reads keep failing, receive stopped\n");
        break;
      }
      continue;
    }
    // With no POLLIN but a hangup, error or invalid-descriptor flag, the thread stops, since poll
    // would otherwise return at once forever.
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      printf("serial port hung up, receive stopped\n");
      break;
    }
  }
  fflush(stdout);
  return nullptr;
}

}  // namespace

extern "C" int serial_open(void) {
  char path[PATH_MAX];
  if (board_path_buf(kPort, path, sizeof path) == nullptr) {
    printf("can not open \"%s\"\n", kPort);
    return -1;
  }
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    printf("can not open \"%s\"\n", kPort);
    return -1;
  }
  // Non-blocking only for the open itself (a modem line must not hold it).
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    printf("fcntl failed!\n");
    close(fd);
    return -1;
  }
  return fd;
}

extern "C" int serial_set_option(int fd) {
  struct termios options;
  // Starting from a zeroed termios gives raw settings: no echo, no canonical mode, no parity and
  // one stop bit.
  memset(&options, 0, sizeof options);
  cfsetspeed(&options, B115200);
  options.c_cflag |= CS8 | CREAD | CLOCAL;  // 8N1, no flow control, no modem lines
  options.c_iflag = 0;
  options.c_oflag = 0;
  options.c_lflag = 0;
  options.c_cc[VTIME] = 1;
  // The receive thread asks for up to SERIAL_RX_CHUNK (100) bytes, so with VMIN 64 a read returns
  // with 64 or more bytes, or sooner after a pause.
  options.c_cc[VMIN] = 64;
  tcflush(fd, TCIFLUSH);
  if (tcsetattr(fd, TCSANOW, &options) != 0) {
    printf("com set error!\n");
    return -1;
  }
  return 0;
}

extern "C" int serial_init(int speed) {
  (void)speed;  // the fixture line always runs at 115200
  // Re-init tears down the old port and thread first, so only one receive thread exists at a time.
  if (g_serial_fd >= 0) serial_deinit();
  const int fd = serial_open();
  if (fd < 0) return -1;
  if (serial_set_option(fd) < 0) {
    close(fd);
    return -1;
  }
  // g_serial_fd must be set before serial_rx_handle_init, which reads it and refuses -1.
  g_serial_fd = fd;
  if (serial_rx_handle_init() < 0) {
    close(fd);
    g_serial_fd = -1;
    return -1;
  }
  return 0;
}

extern "C" int serial_printf(const void* data, int length) {
  if (g_serial_fd < 0 || data == nullptr || length < 0) return -1;
  gpio_sysfs_set_value(GPIO_RS485_RE, 1);
  gpio_sysfs_set_value(GPIO_RS485_DE, 1);
  // Every transmission spends at least 150 ms waiting. Failures of set_value are ignored, and the
  // write still goes out.
  sleep_ms(50);
  const ssize_t written = write(g_serial_fd, data, static_cast<size_t>(length));
  sleep_ms(100);
  gpio_sysfs_set_value(GPIO_RS485_DE, 0);
  gpio_sysfs_set_value(GPIO_RS485_RE, 0);
  return static_cast<int>(written);
}

extern "C" int serial_read(void* buffer, int size) {
  if (g_serial_fd < 0 || buffer == nullptr || size < 0) return -1;
  return static_cast<int>(read(g_serial_fd, buffer, static_cast<size_t>(size)));
}

extern "C" int serial_register_rx_callback(serial_rx_callback_t callback) {
  if (callback == nullptr) return -1;
  serial_rx_callback.store(callback);
  return 0;
}

extern "C" void serial_rx_cb(const uint8_t* buffer, int length) {
  const serial_rx_callback_t callback = serial_rx_callback.load();
  if (callback == nullptr) {
    printf("serial_rx_callback is NULL\n");
    return;
  }
  callback(buffer, length);
}

extern "C" int serial_rx_handle_init(void) {
  // Refuses to start a second thread, or to start one when no port is open.
  if (g_rx_thread != nullptr || g_serial_fd < 0) return -1;
  g_rx_stop_fd = eventfd(0, EFD_CLOEXEC);
  if (g_rx_stop_fd < 0) {
    printf("Error: %d\n", errno);
    return -1;
  }
  g_rx_args = {g_serial_fd, g_rx_stop_fd};
  g_rx_thread = wq_thrd_open("serial_rx", 0, 0, 0, serial_rx_thread, &g_rx_args, 0);
  if (g_rx_thread == nullptr) {
    printf("Error: %d\n", errno);
    // The eventfd is closed again on failure, so a later call can retry.
    close(g_rx_stop_fd);
    g_rx_stop_fd = -1;
    return -1;
  }
  wq_thrd_resume(g_rx_thread);
  return 0;
}

extern "C" int serial_deinit(void) {
  if (g_rx_thread != nullptr) {
    const uint64_t one = 1;
    // Writing 1 makes the eventfd readable, which ends the poll loop before the thread is closed.
    if (write(g_rx_stop_fd, &one, sizeof one) != sizeof one) perror("eventfd");
    wq_thrd_close(g_rx_thread, 0);
    g_rx_thread = nullptr;
  }
  if (g_rx_stop_fd >= 0) {
    close(g_rx_stop_fd);
    g_rx_stop_fd = -1;
  }
  // Returns what close returned, or -1 when no port was open.
  const int rc = serial_close(g_serial_fd);
  g_serial_fd = -1;
  return rc;
}

extern "C" int serial_close(int fd) {
  if (fd < 0) return -1;
  return close(fd);
}
