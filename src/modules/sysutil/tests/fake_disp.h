// Plays the display driver for the sysutil tests.
#pragma once

// Height the driver reports for screen 0; -1 makes the query fail.
extern int g_fake_screen_height;
