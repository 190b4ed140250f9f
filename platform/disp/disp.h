// The board's display driver, "/dev/disp".
//
// The driver answers numbered ioctls with an argument block of a few words.
// Nothing on a development machine speaks that protocol, so the call refuses
// any descriptor that is not a character device before issuing it: a regular
// file or FIFO standing in for the node fails cleanly with ENOTTY.
//
// The definition is weak: a test program may define the same function to play
// the driver.
#pragma once

// Height in lines of screen `screen` of the display driver open on `fd`,
// or -1 with errno set (ENOTTY when `fd` is not the driver).
int disp_get_screen_height(int fd, int screen);

// Sets the LCD backlight of display 0 to `level` (100 to 250 on the board)
// through the display driver open on `fd`. 0, or -1 with errno set (ENOTTY
// when `fd` is not the driver).
int disp_set_backlight(int fd, unsigned long level);
