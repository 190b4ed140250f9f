// The five menu keys of the front panel and what has been seen of each.
#pragma once

#include <linux/input.h>

#include "nav_fb.h"

typedef struct nav_key {
  char name[12];  // as logged
  int code;       // Linux key code
  int pressed;
  int released;
} nav_key;

#define NAV_KEY_COUNT 5

// up, left, down, "rigth" (sic: the name the log lines carry), enter.
extern nav_key g_nav_keys[NAV_KEY_COUNT];

// The row with that key code, or NULL.
nav_key* nav_key_find(int code);
// Marks a press (value 1) or release (value 0) of a menu key and logs it;
// auto-repeat marks nothing. Once a key has both marks its label is drawn
// (fb may be NULL: nothing is drawn). -1 for a key that is not a menu key.
int nav_key_handle_event(const struct input_event* event, const nav_fb* fb);
// Whether every key has been pressed and released.
int nav_keys_all_done(void);
// Clears every mark.
void nav_keys_reset(void);
