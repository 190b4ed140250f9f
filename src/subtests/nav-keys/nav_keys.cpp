/*
 * Tracks, for each menu key, whether a press and a release have been seen, looking keys up by
 * Linux key code in g_nav_keys. Once a key has both marks, its label is drawn at a fixed spot. The
 * caller polls nav_keys_all_done, and nav_keys_reset clears the marks between runs.
 */
#include "nav_keys.h"

#include <stdio.h>

nav_key g_nav_keys[NAV_KEY_COUNT] = {
    {"up", KEY_UP, 0, 0},        {"left", KEY_LEFT, 0, 0},   {"down", KEY_DOWN, 0, 0},
    {"rigth", KEY_RIGHT, 0, 0},  {"enter", KEY_ENTER, 0, 0},
};

namespace {

struct nav_label {
  const char* text;
  int x;
  int y;
};

// By row of g_nav_keys: where each key shows once it is done.
const nav_label g_nav_labels[NAV_KEY_COUNT] = {
    {"up", 56, 17}, {"left", 0, 34}, {"down", 48, 47}, {"right", 88, 34}, {"enter", 43, 32},
};

}  // namespace

nav_key* nav_key_find(int code) {
  for (nav_key& key : g_nav_keys) {
    if (key.code == code) return &key;
  }
  return nullptr;
}

int nav_key_handle_event(const struct input_event* event, const nav_fb* fb) {
  if (event == nullptr) return -1;
  nav_key* key = nav_key_find(event->code);
  if (key == nullptr) return -1;
  if (event->value == 0) {
    key->released = 1;
    printf("%s %d released\n", key->name, key->code);
  } else if (event->value == 1) {
    key->pressed = 1;
    printf("%s %d presse\n", key->name, key->code);
  }
  if (key->pressed && key->released && fb != nullptr) {
    // The row index, found by pointer difference, picks the label, so both tables must keep the
    // same order.
    const nav_label& label = g_nav_labels[key - g_nav_keys];
    fb_draw_string(label.x, label.y, label.text, fb);
  }
  return 0;
}

int nav_keys_all_done(void) {
  for (const nav_key& key : g_nav_keys) {
    if (!key.pressed || !key.released) return 0;
  }
  return 1;
}

void nav_keys_reset(void) {
  for (nav_key& key : g_nav_keys) {
    key.pressed = 0;
    key.released = 0;
  }
}
