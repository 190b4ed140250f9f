// Half-duplex RS-485 on the board's second UART ("/dev/ttyS1", 115200 8N1,
// raw). Every transmission raises the transceiver's RS485_RE and RS485_DE
// lines (through the GPIO layer) 50 ms before the bytes and lowers them
// 100 ms after. Received data goes to one registered callback, called on
// the layer's receive thread. Diagnostics go to standard output.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SERIAL_RX_CHUNK 100

// Called on the receive thread with the bytes of one read.
typedef void (*serial_rx_callback_t)(const uint8_t* buffer, int length);

// The open port, -1 while there is none.
extern int g_serial_fd;

// Opens and sets up the port and starts the receive thread. The speed is
// not used: the line always runs at 115200. -1 (port closed again) when
// the port cannot be opened or set up, or the thread cannot start.
int serial_init(int speed);
// Opens "/dev/ttyS1" read-write without becoming its controlling terminal;
// the descriptor ends up blocking. The descriptor, or -1.
int serial_open(void);
// Raw 115200 8N1, no flow control, reads return after 64 bytes or a
// 0.1 s pause; pending input is dropped.
int serial_set_option(int fd);
// One transmission with the direction lines switched around it; what the
// write returned, or -1 when the port is not open.
int serial_printf(const void* data, int length);
// One plain read from the port.
int serial_read(void* buffer, int size);
// A null callback is refused (-1).
int serial_register_rx_callback(serial_rx_callback_t callback);
// Passes received bytes to the registered callback.
void serial_rx_cb(const uint8_t* buffer, int length);
// Starts the receive thread on g_serial_fd. It ends when serial_deinit
// stops it, when the port hangs up, or when reads keep failing.
int serial_rx_handle_init(void);
// Stops and joins the receive thread, then closes the port.
int serial_deinit(void);
int serial_close(int fd);

#ifdef __cplusplus
}
#endif
