// Keyboard and joypad input of the test screens.
//
// Reads the key map and the USB port layout from the inputs file, tracks up
// to two joypads by the USB port their physical path names, and turns keys
// and joypad buttons into button codes for the push_button/pop_button hooks
// (global_event_filter) and into navigation keys (convert_to_key).
//
// Runs on the thread that pumps SDL events; check_joystick may also be
// called from other threads.
#pragma once

#include <SDL.h>

#include "wq_config.h"

// SDL scancodes of the board's own keys.
namespace board_key {
enum : int {
  power = 102,  // SDL_SCANCODE_POWER
  eject_sw0 = 104,
  eject_sw1 = 105,
  interrupt = 106,
  reset = 107,
};
}  // namespace board_key

extern "C" {

// Source bits of a button code; the low bits are the key-map index
// (KEY_MAP_A ... KEY_MAP_RESERVED).
#define BUTTON_SOURCE_KEYBOARD 0x20000000
#define BUTTON_SOURCE_USB_PORT1 ((int)0x80000000u)
#define BUTTON_SOURCE_USB_PORT2 0x40000000

// Loads the inputs file and picks up the joypads SDL already knows.
void input_init(void);
// Closes every joypad, forgets the slots and releases the configuration.
void input_destroy(void);

// SDL event filter (SDL_SetEventFilter): 1 keeps the event, 0 drops it.
int global_event_filter(void* userdata, SDL_Event* event);

// The navigation key (an SDL keycode) for the event, or 0.
int convert_to_key(const SDL_Event* event);

// port 0 = USB port 1, 1 = USB port 2.
int check_joystick(unsigned port);
const char* get_joystick_name(unsigned port);
const device_id* get_joystick_device_id(unsigned port);

// Hooks with weak defaults here; a program's or another module's own
// definition replaces them. An answer whose low byte is 1 drops the event.
int push_button(int button_code);
int pop_button(int button_code);
// Asked to end the program's loop (on SDL_QUIT).
void update_loop(void);

}  // extern "C"
