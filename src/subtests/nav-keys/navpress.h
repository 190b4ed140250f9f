// navpress: the menu-key test. Each of the five keys of the gpio-keys
// device must be pressed and released once, in any order; progress shows
// on the 128x64 panel framebuffer. Ends with "Result: Success" (no line
// end) on standard output, or without a result when the key device is
// missing or goes away. Always returns 0.
#pragma once

int navpress_run(void);
